// Mail shapes of many inline parts and of none, for the output and edit matrices: each mail's
// file beside the words a reader must see in it, in order.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tolva_test {

// The mails of many parts (and of none) beside their words, in order.
inline std::vector<std::pair<std::string, std::vector<std::string>>> PartsMails() {
  // Each name is also a key of PartsMailFiles(), so a mail added here needs its entry there. The
  // words are those of the decoded, rendered text: in the file of mail-enriched "second" stands
  // between italic tags, and mail-straytext, mail-cuttext and both UTF-16 mails hold their words
  // only as base64. An empty list asks for no words; it does not say that the body is empty.
  return {
      {"mail-twotext", {"Matrix first inline part text.", "Matrix footer part text."}},
      {"mail-textpictext", {"Matrix text before the picture.", "Matrix text after the picture."}},
      {"mail-fwdinline", {"Matrix forwarding note text.", "Matrix forwarded inline inner text."}},
      {"mail-side", {"Matrix plain side text.", "Matrix HTML side text."}},
      {"mail-attonly", {}},
      {"mail-calonly", {}},
      {"mail-enriched", {"Matrix enriched first text.", "Matrix enriched second text."}},
      {"mail-brokenpic", {"Matrix text before the broken picture.", "Matrix text after the broken picture."}},
      {"mail-utf16bom", {"Matrix UTF-16 text with its mark."}},
      {"mail-utf16be", {"Matrix UTF-16 text without a mark."}},
      {"mail-blankfile", {"Matrix text beside files whose names hold blanks."}},
      {"mail-invite", {"Matrix invitation text."}},
      {"mail-straytext", {"Matrix text whose base64 holds stray characters."}},
      {"mail-cuttext", {"Matrix text whose base64 stops short."}},
      {"mail-attachedtext", {}},
      {"mail-brokenfile", {"Matrix text beside a file whose base64 is broken."}},
      {"mail-twoplain", {"Matrix second plain alternative text."}},
  };
}

// Base64 of UTF-16 text: little-endian after its byte-order mark, or big-endian without one.
inline std::string Utf16Base64(const std::string& ascii, bool mark) {
  // The mark is the code unit FEFF stored low byte first. Without it nothing in the bytes names
  // their order.
  std::string bytes = mark ? "\xFF\xFE" : "";
  // Holds for ASCII only, where the high byte is zero: "M" (4D) gives 4D 00 after a mark and 00 4D
  // without one. The braces keep the zero byte, at which a C string would end.
  for (char c : ascii) bytes += mark ? std::string{c, '\0'} : std::string{'\0', c};
  // A character's place is the six-bit value it stands for: A is 0, a is 26, / is 63.
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Three bytes make four characters, with no line breaks. The 33 characters of mail-utf16bom and
  // its mark are 68 bytes, so 23 turns and 92 characters.
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // The casts matter where char is signed: a byte above 7F would be widened with ones that run
    // over the bytes packed above it. The mark followed by "M" is FF FE 4D and makes n FFFE4D.
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
    // Six bits at a time from the top: FFFE4D splits into 63, 63, 57 and 13, written as //5N.
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    // Padding stands for the bytes the last group lacks. Of 68 bytes the last group starts at 66
    // and has two, so only its fourth character is a =.
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
  }
  // An empty text gives an empty string without a mark, and //4= with one, which is the mark
  // alone.
  return out;
}

// The files of PartsMails().
inline std::map<std::string, std::string> PartsMailFiles() {
  // Stops short of the blank line that closes the headers, so each mail can add its subject and
  // content type; the blank line comes from mixed or from the mail's own text.
  const std::string head = "From: a@example.com\r\nTo: b@example.com\r\nMIME-Version: 1.0\r\n";
  // Closes the headers and fixes the boundary as pm, which the parts and the closing --pm-- must
  // repeat. The two multipart/alternative mails use boundaries of their own, iv and al.
  const std::string mixed = "Content-Type: multipart/mixed; boundary=\"pm\"\r\n\r\n";
  // Opens a text part up to its blank line, so the body follows directly. A delimiter counts only
  // at the start of a line, so whatever stands before this must end in CRLF.
  const std::string text = "--pm\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
  // Has no line end of its own: mail-textpictext adds the CRLF, without which the next --pm would
  // run on in the base64.
  const std::string gif = "R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7";
  // The map sorts by name, so the order written here is lost; PartsMails() is the list that keeps
  // one. Both UTF-16 mails declare the charset utf-16 and leave the byte order to the mark or its
  // absence.
  return {
      {"mail-twotext", head + "Subject: Two texts\r\n" + mixed + text + "Matrix first inline part text.\r\n" + text +
                           "Matrix footer part text.\r\n--pm--\r\n"},
      {"mail-textpictext", head + "Subject: Text picture text\r\n" + mixed + text +
                               "Matrix text before the picture.\r\n--pm\r\nContent-Type: image/gif; name=\"dot.gif\"\r\n"
                               "Content-Transfer-Encoding: base64\r\n\r\n" + gif + "\r\n" + text +
                               "Matrix text after the picture.\r\n--pm--\r\n"},
      {"mail-fwdinline", head + "Subject: Forwarded inline\r\n" + mixed + text + "Matrix forwarding note text.\r\n"
                             "--pm\r\nContent-Type: message/rfc822\r\n\r\nFrom: c@example.com\r\nSubject: Inner\r\n\r\n"
                             "Matrix forwarded inline inner text.\r\n--pm--\r\n"},
      {"mail-side", head + "Subject: Side by side\r\n" + mixed + text + "Matrix plain side text.\r\n"
                        "--pm\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>Matrix HTML side text.</p>\r\n--pm--\r\n"},
      {"mail-attonly", head + "Subject: Only a file\r\n" + mixed +
                           "--pm\r\nContent-Type: application/pdf; name=\"report.pdf\"\r\n"
                           "Content-Disposition: attachment; filename=\"report.pdf\"\r\n"
                           "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n--pm--\r\n"},
      {"mail-calonly", head + "Subject: Only a calendar\r\nContent-Type: text/calendar; method=REQUEST; charset=utf-8\r\n\r\n"
                           "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nSUMMARY:Planning\r\nEND:VEVENT\r\n"
                           "END:VCALENDAR\r\n"},
      {"mail-enriched", head + "Subject: Enriched\r\nContent-Type: text/enriched\r\n\r\n"
                            "<bold>Matrix enriched first text.</bold>\r\n\r\nMatrix enriched <italic>second</italic> text.\r\n"},
      {"mail-brokenpic", head + "Subject: Broken picture\r\n" + mixed + text +
                             "Matrix text before the broken picture.\r\n--pm\r\nContent-Type: image/png; name=\"broken.png\"\r\n"
                             "Content-Transfer-Encoding: base64\r\n\r\n*not base64*\r\n" + text +
                             "Matrix text after the broken picture.\r\n--pm--\r\n"},
      {"mail-utf16bom", head + "Subject: UTF-16 marked\r\nContent-Type: text/plain; charset=\"utf-16\"\r\n"
                            "Content-Transfer-Encoding: base64\r\n\r\n" +
                            Utf16Base64("Matrix UTF-16 text with its mark.", true) + "\r\n"},
      {"mail-utf16be", head + "Subject: UTF-16 unmarked\r\nContent-Type: text/plain; charset=\"utf-16\"\r\n"
                           "Content-Transfer-Encoding: base64\r\n\r\n" +
                           Utf16Base64("Matrix UTF-16 text without a mark.", false) + "\r\n"},
      // Files whose names hold blanks (a web archive's links to them are content ids).
      {"mail-blankfile", head + "Subject: Files with blanks\r\n" + mixed + text +
                             "Matrix text beside files whose names hold blanks.\r\n"
                             "--pm\r\nContent-Type: application/octet-stream; name=\"Liberalism in America.url\"\r\n"
                             "Content-Disposition: attachment; filename=\"Liberalism in America.url\"\r\n\r\n"
                             "[InternetShortcut]\r\nURL=http://example.org/\r\n"
                             "--pm\r\nContent-Type: text/plain; name=\"my notes.txt\"\r\n"
                             "Content-Disposition: attachment; filename=\"my notes.txt\"\r\n\r\nNotes file lines.\r\n"
                             "--pm--\r\n"},
      // An invitation: its calendar is another rendering of its text, beside plain and HTML.
      {"mail-invite", head + "Subject: Invitation\r\nContent-Type: multipart/alternative; boundary=\"iv\"\r\n\r\n"
                          "--iv\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nMatrix invitation text.\r\n"
                          "--iv\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>Matrix invitation text.</p>\r\n"
                          "--iv\r\nContent-Type: text/calendar; charset=utf-8; method=REQUEST\r\n\r\n"
                          "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\nSUMMARY:Planning\r\n"
                          "END:VEVENT\r\nEND:VCALENDAR\r\n--iv--\r\n"},
      // Texts whose base64 is damaged: stray characters, a lone character past the last group.
      {"mail-straytext", head + "Subject: Stray base64\r\n" + mixed +
                             "--pm\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                             "TWF0cml4IHRleHQgd2hvc2Ug!*?YmFzZTY0IGhvbGRzIHN0cmF5IGNoYXJhY3RlcnMuDQo=\r\n--pm--\r\n"},
      {"mail-cuttext", head + "Subject: Cut base64\r\n" + mixed +
                           "--pm\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                           "TWF0cml4IHRleHQgd2hvc2UgYmFzZTY0IHN0b3BzIHNob3J0Lg0KQ\r\n--pm--\r\n"},
      // A lone part, an attached text: the mail's file, never its body.
      {"mail-attachedtext", head + "Subject: Only a text file\r\nContent-Type: text/plain; name=\"report.txt\"\r\n"
                                "Content-Disposition: attachment; filename=\"report.txt\"\r\n\r\nReport file lines.\r\n"},
      // An attached file whose base64 does not decode: left out, the text shown.
      {"mail-brokenfile", head + "Subject: Broken file\r\n" + mixed + text +
                              "Matrix text beside a file whose base64 is broken.\r\n"
                              "--pm\r\nContent-Type: application/msword; name=\"broken.doc\"\r\n"
                              "Content-Transfer-Encoding: base64\r\n"
                              "Content-Disposition: attachment; filename=\"broken.doc\"\r\n\r\nPGh0*bWw+Cg==\r\n--pm--\r\n"},
      // Two plain alternatives: a reader shows the last, the one its sender preferred.
      {"mail-twoplain", head + "Subject: Two plain alternatives\r\nContent-Type: multipart/alternative; boundary=\"al\"\r\n\r\n"
                            "--al\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nMatrix first plain alternative words.\r\n"
                            "--al\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nMatrix second plain alternative text.\r\n"
                            "--al--\r\n"},
  };
}

}  // namespace tolva_test
