// Small text services of the collection exporter: numbers in their shortest exact form, the
// escaping of values inserted into JSON strings by templates and macros, and texts of times.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/types.h"

namespace exporter {

// The shortest "%g"-style text that reads back as the same double ("2000", "0.1",
// "1234567.25", "1e+300"), into out[size]. Answers the length.
size_t FormatNumber(double value, char* out, size_t size);
std::string NumberText(double value);
// The same as a value of the output: in JSON, NaN and the infinities (which JSON has no form
// for) are null; CSV and XML keep the text ("inf", "nan").
std::string NumberText(double value, bool json);

// A value made safe for a JSON string as the template and macro services insert it: bytes
// 1-8, 12 and 13 dropped; a tab as "\\t"; NUL or line feed as "<br>" ("\\n" with `plain`);
// a backslash before each double quote, "/" and backslash. At most `room` bytes come out
// (an escape that would pass it is left out).
std::string EscapeInsertedValue(std::string_view value, bool plain, size_t room);

// A time value as text: the item conversions' form for the date code (the session's
// formatIsoDate hook), else the platform's date and time text (at most 80 characters).
std::string TimeText(const TIMEDATE& value, WORD dateCode);
// The platform's date and time text of a value (at most 80 characters).
std::string PlatformTimeText(const TIMEDATE& value);
// The same for a code only the item conversions know (99: RFC 822); empty when they cannot
// make it.
std::string ConvertedTimeText(const TIMEDATE& value, WORD dateCode);

// "Document <UNID> cannot be read: <the status's text>", the line every exporter shows for a
// document of its collection whose stored data it cannot read, and logs with the status.
std::string UnreadableDocumentText(const UNIVERSALNOTEID& unid, STATUS status);

}  // namespace exporter
