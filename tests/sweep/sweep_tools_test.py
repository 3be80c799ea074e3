"""The sweep's own pieces: the mail generator, the words a mail shows, the gatherer's shares and
its refusal of a missing package, the report's grouping of faults and reading of the list."""
import binascii
import email
import email.policy
import json
import os
import subprocess
import sys
import tempfile
import unittest
import unittest.mock

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import check_sweep  # noqa: E402
import faultlist  # noqa: E402
import gather  # noqa: E402
import mailgen  # noqa: E402
import pagegen  # noqa: E402
import run  # noqa: E402


class MailGenerator(unittest.TestCase):
    def test_same_seed_same_mails_every_shape_readable(self):
        with tempfile.TemporaryDirectory() as a, tempfile.TemporaryDirectory() as b:
            first, second = mailgen.generate(a, 5), mailgen.generate(b, 5)
            self.assertGreaterEqual(len(first), 250)
            for x, y in zip(first, second):
                self.assertEqual(open(x, "rb").read(), open(y, "rb").read(), x)
            shapes = {os.path.basename(p).rsplit("-", 1)[0][4:] for p in first}
            self.assertEqual(shapes, {s for s, _, _ in mailgen.SHAPES + mailgen.LATE_SHAPES + mailgen.PART_SHAPES +
                                      mailgen.LATE_PART_SHAPES} | {"charset", "headers"})
            charsets = set()
            for p in first:
                m = email.message_from_bytes(open(p, "rb").read(), policy=email.policy.default)
                charsets |= {c for c in m.get_charsets() if c}
                # Broken parts, headers written as some senders write them and a multipart
                # without its boundary are defects on purpose; a mail box is many messages.
                if not any(s in p for s in ("broken", "headers", "no-boundary", "mail-box")):
                    self.assertFalse([d for part in m.walk() for d in part.defects], p)
            self.assertGreaterEqual(len(charsets), 10)
            # The mails that came before a shape was added keep their bytes (the open faults name
            # mails by shape and number): the late shapes come from a generator of their own.
            self.assertEqual(len([p for p in first if "-300" not in p]), 320)


class PageGenerator(unittest.TestCase):
    def test_same_seed_same_pages_every_shape_and_charset(self):
        with tempfile.TemporaryDirectory() as a, tempfile.TemporaryDirectory() as b:
            first, second = pagegen.generate(a, 5), pagegen.generate(b, 5)
            for x, y in zip(first, second):
                self.assertEqual(open(x, "rb").read(), open(y, "rb").read(), x)
            variants = {pagegen.variant(os.path.basename(p)) for p in first}
            self.assertEqual({s for s, _ in variants}, {s for s, _, _ in pagegen.SHAPES} | {"charset"})
            # Every set is written wholly in itself, its words there to be read back.
            codecs = {label: (codec, text) for label, codec, text, _ in pagegen.CHARSETS}
            seen = set()
            for p in first:
                shape, label = pagegen.variant(os.path.basename(p))
                if shape != "charset" or label not in codecs:
                    continue
                seen.add(label)
                codec, text = codecs[label]
                data = open(p, "rb").read()
                read = data.decode(codec)
                self.assertIn(text.split(" ")[-1] if codec != "cp1258" else "Vi", read, p)
                self.assertNotIn("&#", read.split("<body>")[1].split("Charset page")[1][:200], p)
            self.assertEqual(seen, set(codecs))


def mail(text):
    path = tempfile.mktemp(suffix=".eml")
    with open(path, "wb") as f:
        f.write(text.encode())
    return path


class MailWords(unittest.TestCase):
    # Each mail and the texts a reader of it is shown.
    CASES = [
        ("a footer part after the post", "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\n"
         "post words\n--b\nContent-Type: text/plain\n\nfooter words\n--b--\n", ["post words", "footer words"]),
        ("the HTML alternative alone", "Content-Type: multipart/alternative; boundary=b\n\n--b\nContent-Type: "
         "text/plain\n\nplain words\n--b\nContent-Type: text/html\n\n<p>html <b>words</b></p><script>no</script>\n--b--\n",
         ["html words"]),
        ("an attached mail is no text", "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\n"
         "lead\n--b\nContent-Type: message/rfc822\nContent-Disposition: attachment\n\nSubject: x\n\ninner\n--b--\n",
         ["lead"]),
        ("an inline forward is", "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\n"
         "lead\n--b\nContent-Type: message/rfc822\n\nSubject: x\n\ninner\n--b--\n", ["lead", "inner"]),
        ("an HTML part cut inside a tag shows none of the tag", "Content-Type: text/html\n\n<p>kept words</p>"
         "<img src=\"a>b.gif\n", ["kept words"]),
        ("an HTML part's head is no text", "Content-Type: text/html\n\n<html><head><title>Page Title</title></head>"
         "<body>Test words</body></html>\n", ["Test words"]),
        ("an unknown charset still reads", "Content-Type: text/plain; charset=x-nothing\n\nsome words\n",
         ["some words"]),
        # Enriched and richtext parts are texts (their formatting commands no words), as the
        # library shows them.
        ("an enriched part", "Content-Type: text/enriched\n\nThis is <bold>bold</bold> text <<x\n",
         ["This is bold text <x"]),
        ("a richtext part", "Content-Type: text/richtext\n\nA <bold>part 4</bold><nl>\n<smaller>small</smaller>\n",
         ["A part 4 small"]),
        # A multipart whose boundary never comes is one text, as mail readers show it.
        ("a multipart without its boundary", "Content-Type: multipart/mixed; boundary=\"BOUNDARY\"\n\nplain words\n",
         ["plain words"]),
        ("a multipart whose lines have another boundary", "Content-Type: multipart/mixed; boundary=abc\n\n--xyz\n"
         "Content-Type: text/plain\n\nwords\n--xyz--\n", ["--xyz Content-Type: text/plain words --xyz--"]),
    ]

    def test_inline_text_parts(self):
        for name, text, want in self.CASES:
            with self.subTest(name):
                got = [" ".join(t.split()) for t in check_sweep.mail_texts(mail("Subject: s\n" + text))]
                self.assertEqual(got, want)

    # Labels whose text mail readers read by the wider table senders write under them (as the
    # library reads them): EUC-KR as UHC, GB2312 as GB18030, Shift_JIS as Microsoft's.
    WIDER = [("euc-kr", "\ub620\ubc29\uac01\ud558", "cp949"), ("ks_c_5601-1987", "\ubdc1", "cp949"),
             ("gb2312", "\u5586 \u5803", "gb18030"), ("shift_jis", "\u2460 \u9ad9", "cp932")]

    def test_a_label_is_read_by_the_wider_table_its_senders_write(self):
        for label, text, codec in self.WIDER:
            with self.subTest(label):
                for cte, body in (("8bit", text.encode(codec)), ("base64", binascii.b2a_base64(text.encode(codec)))):
                    path = mail("")
                    with open(path, "wb") as f:
                        f.write(b"Subject: s\nContent-Type: text/plain; charset=" + label.encode() +
                                b"\nContent-Transfer-Encoding: " + cte.encode() + b"\n\n" + body + b"\n")
                    self.assertEqual([t.strip() for t in check_sweep.mail_texts(path)], [text])

    def test_a_written_mail_is_read_by_the_same_tables(self):
        # A mail the library writes keeps the label and the bytes it came with: its reader reads
        # them as the input's reader does (UHC under EUC-KR, windows-1252 under ISO-8859-1).
        co = check_sweep.co
        for label, text, codec in self.WIDER + [("iso-8859-1", "local\u2026 \u201cquoted\u201d", "cp1252")]:
            with self.subTest(label):
                part = email.message_from_bytes(b"Content-Type: text/plain; charset=" + label.encode() +
                                                b"\nContent-Transfer-Encoding: 8bit\n\n" + text.encode(codec),
                                                policy=email.policy.default)
                self.assertEqual(co.text_content(part), text)
                self.assertEqual(co.leaf_content(part), text.encode())

    def test_a_short_uuencoded_line_reads_with_blanks_for_what_it_lacks(self):
        # As uudecode and the library read it: the file is kept, its missing characters zero
        # bytes; a line of characters the encoding does not use ends the file.
        co = check_sweep.co
        self.assertEqual(co.uudecoded(b"begin 644 lie2.bin\nM86QL(&]F(\n`\nend\n"), b"all of " + bytes(38))
        self.assertEqual(co.uudecoded(b"begin 644 a.bin\n%86)C9&4`\nwords after it\n"), b"abcde")


class MailBoxes(unittest.TestCase):
    # A mail box gives a document per message (KEY, KEY~m2, ...), each held to its own words.
    BOX = ("From a@example.org Mon Mar  4 10:00:00 2024\nFrom: a@example.org\nSubject: one\n\nfirst words\n"
           ">From the shelf\n\nFrom b@example.org Mon Mar  4 10:01:00 2024\nFrom: b@example.org\nSubject: two\n"
           "Content-Type: multipart/alternative; boundary=b\n\n--b\nContent-Type: text/plain\n\nplain\n--b\n"
           "Content-Type: text/html\n\n<p>second words</p>\n--b--\n\n")

    def test_each_message_shows_its_own_words(self):
        path = mail(self.BOX)
        self.assertEqual([" ".join(t.split()) for t in check_sweep.mail_texts(path)], ["first words >From the shelf"])
        self.assertEqual([" ".join(t.split()) for t in check_sweep.mail_texts(path, 2)], ["second words"])
        self.assertEqual(check_sweep.input_of("box~x~abc123~m2"), ("box~x~abc123", 2))
        self.assertEqual(check_sweep.input_of("gen~mail-box-7"), ("gen~mail-box-7", 1))

    def test_the_gatherer_flags_a_box_and_its_html_messages(self):
        self.assertEqual(gather.mail_flags(mail(self.BOX)), "box html:2")


class MailOutputs(unittest.TestCase):
    def test_a_written_mails_enriched_and_richtext_parts_are_its_text(self):
        data = (b"From: a@b\nContent-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/richtext\n\n"
                b"This is <bold>part 4</bold><nl>of <lt>it\n--b\nContent-Type: text/enriched\n\n<bold>rich</bold> <<x\n--b--\n")

        class Reading:
            parts = []
        o = {"command": "item mime-parts", "format": "eml", "options": ""}
        text = check_sweep.co.Checker.read_mail(Reading(), data, "doc.eml", o, [], crlf=False)[0]
        self.assertEqual(check_sweep.co.words_of(text), check_sweep.co.words_of("This is part 4 of <it rich <x"))


    def test_named_texts_without_a_disposition_are_its_text(self):
        # Text parts that carry a name but no Content-Disposition are shown inline, as the
        # mail's own reading takes them; one marked as an attachment is a file.
        data = (b"From: a@b\nContent-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nlead\n"
                b"--b\nContent-Type: text/plain; name=Makefile\n\nmake words\n--b\nContent-Type: text/plain; "
                b"name=\"out.txt\"\n\nparser words\n--b\nContent-Type: text/plain; name=f.txt\nContent-Disposition: "
                b"attachment\n\nfile words\n--b--\n")

        class Reading:
            parts = []
        o = {"command": "item export-mime", "format": "eml", "options": ""}
        text = check_sweep.co.Checker.read_mail(Reading(), data, "doc.eml", o, [], crlf=False)[0]
        self.assertEqual(check_sweep.co.words_of(text), ["lead", "make", "words", "parser", "words"])
        self.assertEqual([t.strip() for t in check_sweep.mail_texts(mail(data.decode()))],
                         ["lead", "make words", "parser words"])


class MailCharsets(unittest.TestCase):
    def test_a_latin1_label_reads_as_windows_1252(self):
        # Mail readers, as browsers, read a Latin-1 label as windows-1252: 0x92 is a quote, so
        # "world\x92s" shows as two words, as the library shows them.
        path = tempfile.mktemp(suffix=".eml")
        with open(path, "wb") as f:
            f.write(b"Subject: s\nContent-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: 8bit\n\n"
                    b"Join the world\x92s largest \x80 service\x81.\n")
        self.assertEqual(check_sweep.mail_texts(path), ["Join the world\u2019s largest \u20ac service\x81.\n"])


class PageCharsets(unittest.TestCase):
    def test_a_replacement_label_the_library_decodes_is_read_in_its_set(self):
        # Browsers show one U+FFFD for a page labelled ISO-2022-KR; the library reads the set
        # the label names, and the checker gives the browser the page so read.
        words = "\ub2e4\ub78c\uc950 \ud5cc"
        for label in ("ISO-2022-KR", "csISO2022KR"):
            for head in ('<meta charset="%s">' % label, '<meta http-equiv="Content-Type" content="text/html; charset=%s">' % label,
                         '<?xml version="1.0" encoding="%s"?>' % label):
                with self.subTest(head):
                    page = (head + "<html><body><p>" + words + "</p></body></html>").encode("iso2022_kr")
                    read = check_sweep.as_the_library_reads(page).decode("utf-8")
                    self.assertIn("<p>" + words + "</p>", read)
                    self.assertNotIn(label, read)
        # Every other page stays as it lies, a mark outweighing the label.
        for page in ('<meta charset="euc-kr"><p>\ud55c</p>'.encode("cp949"), b'<meta charset="utf-8"><p>x</p>',
                     b"\xef\xbb\xbf<meta charset=iso-2022-kr><p>x</p>", b"<p>iso-2022-kr</p>"):
            self.assertEqual(check_sweep.as_the_library_reads(page), page)


class MailFiles(unittest.TestCase):
    # Each mail and the files a page of it carries beside its text.
    INVITE = ("Content-Type: multipart/alternative; boundary=b\n\n--b\nContent-Type: text/plain\n\ninvite words\n"
              "--b\nContent-Type: text/html\n\n<p>invite words</p>\n--b\nContent-Type: text/calendar; method=REQUEST\n\n"
              "BEGIN:VCALENDAR\nEND:VCALENDAR\n--b--\n")
    CASES = [
        ("an invitation's calendar is a rendering of its text", INVITE, []),
        ("its .ics sent beside it is a file", "Content-Type: multipart/mixed; boundary=m\n\n--m\n" + INVITE +
         "--m\nContent-Type: application/ics; name=invite.ics\nContent-Disposition: attachment; filename=invite.ics\n\n"
         "BEGIN:VCALENDAR\n--m--\n", ["invite.ics"]),
        ("a calendar alone is a file", "Content-Type: text/calendar\n\nBEGIN:VCALENDAR\nEND:VCALENDAR\n", ["part0"]),
        ("an attached text is a file", "Content-Type: text/plain\nContent-Disposition: attachment; filename=r.txt\n\n"
         "report\n", ["r.txt"]),
        ("a richtext part is text, no file", "Content-Type: text/richtext\n\nThis is <bold>text</bold>\n", []),
    ]

    def test_files_beside_the_text(self):
        for name, text, want in self.CASES:
            with self.subTest(name):
                files, _ = check_sweep.co.attached_parts(("Subject: s\n" + text).encode())
                self.assertEqual(sorted(files), want)

    def test_a_forwarded_message_written_as_a_file_is_the_mails_own(self):
        forward = ("From: a@b\nContent-Type: multipart/mixed; boundary=x\n\n--x\nContent-Type: text/plain\n\nlead\n"
                   "--x\nContent-Type: message/rfc822\n\nFrom: c@d\nSubject: s\n\ninner words\n--x--\n").encode()
        _, blobs = check_sweep.co.attached_parts(forward)
        self.assertTrue(check_sweep.co.message_of(b"From: c@d\r\nSubject: s\r\n\r\ninner words\r\n", blobs))
        self.assertFalse(check_sweep.co.message_of(b"From: c@d\nSubject: s\n\nother words\n", blobs))
        self.assertFalse(check_sweep.co.message_of(b"inner words\n", blobs))

    def test_a_delivery_reports_fields_written_as_a_file_are_the_mails_own(self):
        # Its long fields as the report sent them, unfolded; the reader takes them apart.
        fields = ("Reporting-MTA: x400; mta relay.example.org in /PRMD=EXAMPLE/ADMD= /C=GB/ and a long way on\n"
                  "Arrival-Date: Sat, 23 Dec 2000 21:44:56 +0000\n\nFinal-Recipient: rfc822; z@example.org\n"
                  "Action: failed\n")
        report = ("From: postmaster@example.org\nContent-Type: multipart/report; boundary=r\n\n--r\n"
                  "Content-Type: text/plain\n\nNot delivered.\n--r\nContent-Type: message/delivery-status\n\n" +
                  fields + "--r--\n").encode()
        _, blobs = check_sweep.co.attached_parts(report)
        written = fields.replace("\n", "\r\n").encode()
        self.assertIn(check_sweep.co.part_digest(written), {check_sweep.co.part_digest(b) for b in blobs})

    def test_a_uuencoded_file_cut_at_its_end_is_read_as_far_as_its_lines_go(self):
        data = b"Hello, uuencoded world!\n" * 3
        lines = b"".join(binascii.b2a_uu(data[i:i + 45]) for i in range(0, len(data), 45))
        for end in (b"`\nend\n", b"`\ne\n"):
            mail = (b"From: a@b\nContent-Type: application/octet-stream; name=\"h.bin\"\n"
                    b"Content-Transfer-Encoding: x-uuencode\n\nbegin 644 h.bin\n" + lines + end)
            files, _ = check_sweep.co.attached_parts(mail)
            self.assertEqual(files, {"h.bin": data}, end)

    def test_a_defect_the_stored_mail_holds_itself_is_known(self):
        # A forwarded "message" that is no message (a report's "Message removed"): Python's email
        # finds the defect in the mail as it came, so an output holding it is no road's fault.
        report = (b"From: a@b\nContent-Type: multipart/report; boundary=r\n\n--r\nContent-Type: text/plain\n\n"
                  b"Not delivered.\n--r\nContent-Type: message/rfc822\n\nMessage removed\n\n--r--\n")
        self.assertEqual(check_sweep.co.mail_defects(report), {("text/plain", "MissingHeaderBodySeparatorDefect")})
        self.assertEqual(check_sweep.co.mail_defects(b"From: a@b\nSubject: s\n\nwords\n"), set())

    def test_a_broken_header_the_mail_came_with_is_carried_as_received(self):
        # A carried message whose From is a comment alone: written back as it came, an output
        # holds the same defect through no fault of the road; a defect the mail did not hold is.
        raw = (b"From: a@b\nContent-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nlead\n"
               b"--b\nContent-Type: message/rfc822\n\nFrom: (mailbox in US-ASCII)\nSubject: s\n\nwords\n--b--\n")
        known = check_sweep.co.mail_defects(raw)
        self.assertIn(("text/plain", "ObsoleteHeaderDefect", "from"), known)
        o = {"command": "item mime-parts", "format": "eml", "options": ""}

        def found(data, known):
            before = len(check_sweep.co.faults)
            for part in email.message_from_bytes(data, policy=email.policy.default).walk():
                check_sweep.co.header_defects(part, "doc.eml", o, ["k"], "email", known)
            new = check_sweep.co.faults[before:]
            del check_sweep.co.faults[before:]
            return new
        self.assertEqual(found(raw, known), [])
        self.assertEqual(len(found(raw, set())), 1)
        self.assertEqual(len(found(raw.replace(b"From: a@b", b"From: (nobody)"), known)), 1)

    def test_a_carried_message_kept_as_a_stored_part_is_carried_by_its_files(self):
        # A forwarded message the import keeps whole in a stored part (a file "mimepart1"): an
        # output carries it by its contents (its text shown, its files written), never as a
        # file of that name; one that loses a file it holds is still missing it.
        carried = (b"From: c@d\nSubject: s\nContent-Type: multipart/mixed; boundary=i\n\n--i\nContent-Type: text/plain\n\n"
                   b"inner words\n--i\nContent-Type: application/pdf; name=a.pdf\nContent-Disposition: attachment; "
                   b"filename=a.pdf\n\n%PDF-1.4 data\n--i--\n")

        class D:
            key, mime, files = "k", True, {"mimepart1": carried}
        o = {"command": "render", "format": "HTML", "options": ""}

        def found(blobs):
            before = len(check_sweep.co.faults)
            check_sweep.co.expect_files(blobs, [D], o, "file system")
            new = check_sweep.co.faults[before:]
            del check_sweep.co.faults[before:]
            return new
        self.assertEqual(found([b"%PDF-1.4 data"]), [])
        self.assertEqual(len(found([b"other"])), 1)

    def test_a_text_of_an_unknown_charset_is_compared_by_its_text(self):
        # Python's email cannot decode it: its bytes stand for its characters, line ends as LF,
        # as a text of a known charset is read.
        raw = "Content-Type: text/plain; charset=fakescii\nContent-Transfer-Encoding: 8bit\n\n"
        a = email.message_from_bytes(raw.encode() + b"Caf\xe9 words\r\nmore\r\n", policy=email.policy.default)
        b = email.message_from_bytes(raw.encode() + b"Caf\xe9 words\nmore\n", policy=email.policy.default)
        self.assertEqual(check_sweep.co.leaf_content(a), check_sweep.co.leaf_content(b))

    def test_base64_cut_short_reads_as_far_as_it_goes(self):
        # One character past the last whole group: Python's email hands back the encoded text.
        body = "TWF0cml4IHRleHQgd2hvc2UgYmFzZTY0IHN0b3BzIHNob3J0Lg0KQ"
        path = mail("Subject: s\nContent-Type: text/plain\nContent-Transfer-Encoding: base64\n\n" + body + "\n")
        self.assertEqual(check_sweep.mail_texts(path), ["Matrix text whose base64 stops short.\r\n"])


class Accounting(unittest.TestCase):
    """The checker's reading of a document's words in an output of many documents."""

    def doc(self, text):
        class D:
            pass
        d = D()
        d.key, d.passthru, d.shown_runs = "short", False, [text]
        d.words = d.read_words = check_sweep.co.words_of(text)
        return d

    def faults_of(self, parts, d):
        check_sweep.co.faults.clear()
        # Two documents, as many as the parts: the output is a collection's.
        check_sweep.co.expect_words(parts, [d, self.doc("")], {"command": "export", "format": "eml", "options": ""},
                                    "email")
        return list(check_sweep.co.faults)

    def test_markup_of_another_document_is_not_charged_to_a_short_one(self):
        # Its words stand first in another document's page, which shows markup as its text.
        other = 'Intro. This is a test message. Click <a href="/private">here</a> to access it.'
        self.assertEqual(self.faults_of([other, "This is a test message."], self.doc("This is a test message.")), [])
        # A document of whose words one alone stands in a part (a broken charset's mail) is
        # charged with its missing words, not with the markup of a part that is not its own.
        found = self.faults_of([other, "Unrelated words."], self.doc("This F\ufffd\ufffde und Gr\ufffd\ufffde"))
        self.assertEqual(len(found), 1)
        self.assertIn("its own text is not all there", found[0])

    def test_a_mails_header_fields_shown_are_no_markup(self):
        d = self.doc("One of the most bizarre pages.")
        text = "List-Archive: <http://xent.com/pipermail/fork/> Date: Mon One of the most bizarre pages."
        check_sweep.co.faults.clear()
        check_sweep.co.expect_words([text], [d], {"command": "render", "format": "Plain Text", "options": ""}, "UTF-8")
        self.assertEqual(len(check_sweep.co.faults), 1)
        self.assertIn("its text shows markup", check_sweep.co.faults[0])
        d.header_text = "<http://xent.com/pipermail/fork/> Mon, 30 Sep 2002"
        check_sweep.co.faults.clear()
        check_sweep.co.expect_words([text], [d], {"command": "render", "format": "Plain Text", "options": ""}, "UTF-8")
        self.assertEqual(check_sweep.co.faults, [])

    def test_a_listed_backslash_is_the_texts_own(self):
        self.assertEqual(check_sweep.co.shown_run("C:\\\\new\\ttab\\n"), "C:\\new\ttab\n")

    def test_a_paragraph_hidden_from_readers_by_either_flag_is_no_shown_text(self):
        # Hidden when read (0x0010) and hidden from Notes clients (0x8000): the renderer's roads
        # leave both out, so both are the hidden runs, not words an output must hold.
        def record(signature, body):
            return signature.to_bytes(2, "little") + (len(body) + 4).to_bytes(2, "little") + body
        def stored(b):  # an odd-length record ends in a pad byte
            return b + bytes(len(b) & 1)
        def definition(id, flags):
            return record(0xFF82, id.to_bytes(2, "little") + bytes(56) + flags.to_bytes(2, "little") + bytes(4))
        def text(t):
            return record(0xFF85, bytes(4) + t.encode())
        records = [(0xFF82, definition(1, 0x8000)), (0x83, bytes([0x83, 4, 1, 0])), (0xFF85, text("Notes hidden")),
                   (0xFF82, definition(2, 0x0010)), (0x83, bytes([0x83, 4, 2, 0])), (0xFF85, text("Read hidden")),
                   (0xFF82, definition(3, 0)), (0x83, bytes([0x83, 4, 3, 0])), (0xFF85, text("Shown"))]
        with tempfile.TemporaryDirectory() as folder:
            stem = os.path.join(folder, "doc")
            with open(stem + ".cd", "wb") as f:
                f.write(b"\x01\x00" + b"".join(stored(b) for _, b in records))
            with open(stem + ".txt", "w") as f:
                for n, (sig, b) in enumerate(records, 1):
                    f.write("%d %X %d%s\n" % (n, sig, len(b), " 0A000001\t" + b[8:].decode() if sig == 0xFF85 else ""))
            shown, _, hidden, _ = check_sweep.co.own_text(stem)
        self.assertEqual((shown, hidden), (["Shown"], ["Notes hidden", "Read hidden"]))

    def test_a_hidden_text_the_document_also_shows_is_no_hidden_run(self):
        # A label hidden in one paragraph and shown in another: an output that holds it shows
        # the shown one, so it is held to neither rule as hidden.
        def record(signature, body):
            b = signature.to_bytes(2, "little") + (len(body) + 4).to_bytes(2, "little") + body
            return b
        hidden_definition = record(0xFF82, (1).to_bytes(2, "little") + bytes(56) + (0x8000).to_bytes(2, "little") + bytes(4))
        records = [(0xFF82, hidden_definition), (0x83, bytes([0x83, 4, 1, 0])), (0xFF85, record(0xFF85, bytes(4) + b"Label: ")),
                   (0xFF82, hidden_definition[:4] + (2).to_bytes(2, "little") + hidden_definition[6:62] + bytes(6)),
                   (0x83, bytes([0x83, 4, 2, 0])), (0xFF85, record(0xFF85, bytes(4) + b"Label: "))]
        with tempfile.TemporaryDirectory() as folder:
            stem = os.path.join(folder, "doc")
            with open(stem + ".cd", "wb") as f:
                f.write(b"\x01\x00" + b"".join(b + bytes(len(b) & 1) for _, b in records))
            with open(stem + ".txt", "w") as f:
                for n, (sig, b) in enumerate(records, 1):
                    f.write("%d %X %d%s\n" % (n, sig, len(b), " 0A000001\t" + b[8:].decode() if sig == 0xFF85 else ""))
            shown, _, hidden, _ = check_sweep.co.own_text(stem)
        self.assertEqual((shown, hidden), (["Label: "], []))

    def test_a_button_stands_apart_from_the_text_beside_it(self):
        text = check_sweep.co.html_text('<p><button type="button">Request Key</button>An E-Mail</p>')
        self.assertEqual(check_sweep.co.words_of(text), ["Request", "Key", "An", "E", "Mail"])


class FileNames(unittest.TestCase):
    """The names of the files UniqueIDFormula=Subject gives each document of an export."""

    def faults_of(self, fmt, names):
        class D:
            pass
        d = D()
        d.key, d.imported, d.title, d.unid = "page", True, "", "6C3B379F847878BF00258ED100012A95"
        check_sweep.co.faults.clear()
        o = {"command": "export", "format": fmt, "options": "IncludeTOC=1 UniqueIDFormula=Subject",
             "file": "out/all/doc." + fmt, "folder": "out/all"}
        check_sweep.co.Checker.names(None, o, [d], ["out/all/" + n for n in names])
        return list(check_sweep.co.faults)

    def test_a_whole_book_or_archive_of_one_document_is_no_file_of_that_document(self):
        # A page has no title: a file of its own is named by its UNID. A book or a web archive is
        # the one file --out names, whatever it holds, also when it holds one document alone.
        self.assertEqual(self.faults_of("epub", ["doc.epub"]), [])
        self.assertEqual(self.faults_of("mht", ["doc.mht"]), [])
        self.assertEqual(self.faults_of("html", ["doc.html", "doc_6C3B379F847878BF00258ED100012A95.html"]), [])
        self.assertEqual(len(self.faults_of("html", ["doc.html", "doc_1.html"])), 1)


class Divergences(unittest.TestCase):
    """Every place where an output's words part from the document's is a fault of its own, with
    its place: not only the first."""

    def doc(self, text, page=None):
        class D:
            pass
        d = D()
        d.key, d.passthru, d.shown_runs = "doc", False, [text]
        d.words = d.read_words = check_sweep.co.words_of(text)
        if page is not None:
            d.input_words = check_sweep.co.words_of(page)
        return d

    def faults_of(self, output, d):
        check_sweep.co.faults.clear()
        check_sweep.co.expect_words([output], [d], {"command": "render", "format": "HTML", "options": ""}, "HTML parser")
        return [f.split(": ", 1)[1] for f in check_sweep.co.faults]

    def test_each_loss_after_the_first_is_counted_with_its_place(self):
        d = self.doc("one two three four five six seven eight nine ten")
        found = self.faults_of("one two four five six eight nine ten", d)
        self.assertEqual(found, [
            "its own text is not all there, word for word: 'three' (1 word from word 3 of 10, after 'two') is missing",
            "its own text is not all there, word for word: 'seven' (1 word from word 7 of 10, after 'six') is missing"])

    def test_moved_glued_and_split_words_are_said_so(self):
        d = self.doc("alpha beta gamma delta epsilon zeta eta theta")
        self.assertEqual(self.faults_of("alpha beta gamma delta epsilon zeta eta theta", d), [])
        # A word split in two (a quoted-printable soft break whose line end stayed) is lost.
        self.assertEqual(self.faults_of("al pha beta gamma delta epsilon zeta eta theta", d), [
            "its own text is not all there, word for word: 'alpha' (1 word from word 1 of 8) is split into 'al pha'"])
        self.assertEqual(self.faults_of("alpha beta gamma delta epsilon zeta eta th\neta", d), [
            "its own text is not all there, word for word: 'theta' (1 word from word 8 of 8, after 'eta') is split "
            "into 'th eta'"])
        self.assertEqual(self.faults_of("alpha betagamma delta epsilon zeta eta theta", d), [
            "its own text is not all there, word for word: 'beta gamma' (2 words from word 2 of 8, after 'alpha') "
            "is glued into 'betagamma'"])
        self.assertEqual(self.faults_of("alpha beta eta theta gamma delta epsilon zeta", d), [
            "its own text is not all there, word for word: 'eta theta' (2 words from word 7 of 8, after 'zeta') "
            "stands elsewhere (after 'beta')"])

    def test_a_word_may_show_split_only_where_a_layer_of_the_document_stands(self):
        # "A layer over the page" ends a layer, "Project site" follows in the paragraph: the
        # runs meet in one word of the document, which a reader may show split at the layer's
        # edge and nowhere else.
        def record(signature, body):
            return signature.to_bytes(2, "little") + (len(body) + 4).to_bytes(2, "little") + body
        def edge(signature, of):  # a begin or end record: one byte of signature, one of length
            return bytes([signature, 6]) + (2).to_bytes(2, "little") + of.to_bytes(2, "little")
        def text(t):
            return record(0xFF85, bytes(4) + t.encode())
        records = [(0x81, bytes([0x81, 2])), (0xDD, edge(0xDD, 108)), (0xFF85, text("A layer over the page")),
                   (0xDE, edge(0xDE, 108)), (0xFF85, text("Project site")), (0xDD, edge(0xDD, 0xFFAD)),
                   (0xFF85, text("s and more"))]
        with tempfile.TemporaryDirectory() as folder:
            stem = os.path.join(folder, "doc")
            with open(stem + ".cd", "wb") as f:
                f.write(b"\x01\x00" + b"".join(b + bytes(len(b) & 1) for _, b in records))
            with open(stem + ".txt", "w") as f:
                for n, (sig, b) in enumerate(records, 1):
                    f.write("%d %X %d%s\n" % (n, sig, len(b), " 0A000001\t" + b[8:].decode() if sig == 0xFF85 else ""))
            shown, read, _, _ = check_sweep.co.own_text(stem)
        d = self.doc("")
        d.words = d.read_words = check_sweep.co.words_of(" ".join(read))
        self.assertEqual(d.words, ["A", "layer", "over", "the", "pageProject", "sites", "and", "more"])
        self.assertEqual(self.faults_of("A layer over the page Project sites and more", d), [])
        self.assertEqual(self.faults_of("A layer over the pageProject sites and more", d), [])
        # A link's edge is no block: its words are the paragraph's.
        self.assertEqual(self.faults_of("A layer over the page Project site s and more", d), [
            "its own text is not all there, word for word: 'sites' (1 word from word 6 of 8, after 'pageProject') "
            "is split into 'site s'"])
        self.assertEqual(len(self.faults_of("A layer over the pa geProject sites and more", d)), 1)

    def test_words_no_part_of_a_collection_holds_are_missing_as_a_whole(self):
        d = self.doc("alpha beta gamma delta epsilon")
        check_sweep.co.faults.clear()
        check_sweep.co.expect_words(["other text beta here", "gamma and more"], [d, self.doc("")],
                                    {"command": "export", "format": "eml", "options": ""}, "email")
        self.assertEqual([f.split(": ", 1)[1] for f in check_sweep.co.faults], [
            "its own text is not all there, word for word: 'alpha beta gamma delta epsilon' (5 words from word 1 of "
            "5) is missing from every part"])
        # A word split early in its own part is that one fault, not the whole text missing.
        check_sweep.co.faults.clear()
        check_sweep.co.expect_words(["other text", "al pha beta gamma delta epsilon"], [d, self.doc("")],
                                    {"command": "export", "format": "eml", "options": ""}, "email")
        self.assertEqual([f.split(": ", 1)[1] for f in check_sweep.co.faults], [
            "its own text is not all there, word for word: 'alpha' (1 word from word 1 of 5) is split into 'al pha'"])

    def test_a_word_the_import_lost_is_missing_on_every_road_too(self):
        d = self.doc("one two four five", page="one two three four five")
        self.assertEqual(self.faults_of("one two four five", d), [
            "the words of the page: 'three' (1 word from word 3 of 5, after 'two') is missing"])
        # A word the road itself lost is charged once.
        self.assertEqual(len(self.faults_of("one four five", d)), 2)

    def test_the_import_is_held_to_every_word_the_page_shows(self):
        d = self.doc("Title one two three hidden four")
        check_sweep.co.faults.clear()
        check_sweep.account(d, "Title one three four five", "Chromium words", check_sweep.IMPORT)
        self.assertEqual([f.split(": ", 1)[1] for f in check_sweep.co.faults], [
            "the input shows 'five' (1 word from word 5 of 5, after 'four'), which the document lacks",
            "the document holds 'two' (1 word from word 3 of 6, after 'one'), which the input does not show there",
            "the document holds 'hidden' (1 word from word 5 of 6, after 'three'), which the input does not show there"])


class Symbols(unittest.TestCase):
    """What the words leave out counts too: an output holds the document's punctuation and
    symbols, no more U+FFFD than its input shows, and no character reference as text that its
    input's reader resolved."""

    def doc(self, text, key="doc", title=""):
        import types
        return types.SimpleNamespace(key=key, passthru=False, shown_runs=[text], title=title, hidden_runs=[], texts=[],
                                     words=check_sweep.co.words_of(text), read_words=check_sweep.co.words_of(text))

    def faults_of(self, parts, docs, reader="HTML parser"):
        check_sweep.co.faults.clear()
        check_sweep.co.expect_words(parts, docs, {"command": "render", "format": "HTML", "options": ""}, reader)
        return [f.split(": ", 1)[1] for f in check_sweep.co.faults]

    def test_a_symbol_lost_or_read_as_u_fffd_is_a_fault(self):
        d = self.doc("A choice (mkdocs | readthedocs) \u00a9 2024.")
        self.assertEqual(self.faults_of(["A choice (mkdocs | readthedocs) \u00a9 2024."], [d]), [])
        self.assertEqual(self.faults_of(["A choice (mkdocs \ufffd readthedocs) \u00a9 2024."], [d]), [
            "its punctuation and symbols are not all there: '|' (of 5) missing",
            "it shows 1 U+FFFD (\ufffd) where its input shows 0"])
        self.assertEqual(self.faults_of(["A choice (mkdocs &#x7C; readthedocs) &copy; 2024."], [d]), [
            "its punctuation and symbols are not all there: '|', '\u00a9' (of 5) missing",
            "it shows character references as text: '&#x7C;', '&copy;'"])
        # A page the browser shows a reference of as text keeps it so.
        quoting = self.doc("Write &amp; for an ampersand.")
        self.assertEqual(self.faults_of(["Write &amp; for an ampersand."], [quoting]), [])

    def test_u_fffd_the_input_shows_and_other_documents_of_a_shared_part_are_no_fault(self):
        broken, plain = self.doc("Gr\ufffd\ufffde aus K\u00f6ln", "broken"), self.doc("Revenue grew.", "plain")
        view = "Gr\ufffd\ufffde aus K\u00f6ln Revenue grew."
        self.assertEqual(self.faults_of([view], [broken, plain]), [])
        # The plain and the HTML text of one calendar entry each hold the document's text.
        self.assertEqual(self.faults_of([(view, view)], [broken, plain], "icalendar"), [])
        # One more is the fault of the document it stands beside.
        self.assertEqual(self.faults_of([(view, view + " \ufffd")], [broken, plain], "icalendar"), [
            "it shows 1 U+FFFD (\ufffd) where its input shows 0"])
        self.assertTrue(check_sweep.co.faults[0].startswith("plain | "), check_sweep.co.faults)
        # A title with U+FFFD (a Subject a mail sent so) may show where the output shows it.
        titled = self.doc("Body words here.", title="Subject \ufffd")
        self.assertEqual(self.faults_of(["Subject \ufffd Body words here."], [titled]), [])

    def test_the_import_is_held_to_the_symbols_the_page_shows(self):
        d = self.doc("A choice (mkdocs \ufffd readthedocs) &#x2192; next.")
        check_sweep.co.faults.clear()
        check_sweep.account(d, "A choice (mkdocs | readthedocs) \u2192 next.", "Chromium words", check_sweep.IMPORT)
        self.assertEqual([f.split(": ", 1)[1] for f in check_sweep.co.faults], [
            "the document holds 'x2192' (1 word from word 5 of 6, after 'readthedocs'), which the input does not show "
            "there",
            "the input shows the punctuation and symbols '|', '\u2192' (of 5), which the document lacks",
            "the document holds 1 U+FFFD (\ufffd) where the input shows 0",
            "the document holds character references as text, which the browser reads as characters: '&#x2192;'"])

    def test_row_values_are_read_unescaped(self):
        # A view row's item values are written HTML-escaped: "&amp;" is the item's "&".
        import json as json_module
        import types
        with tempfile.TemporaryDirectory() as work:
            path = os.path.join(work, "doc.json")
            with open(path, "w") as f:
                json_module.dump({"documents": [{"UNID": "0" * 32, "Subject": "Gr\u00fc\u00dfe &amp; &quot;Bilder&quot;",
                                                 "Body": {"type": "html", "content": "<p>Text &amp; more.</p>"}}]}, f)
            d = self.doc("Text & more.")
            d.unid = "0" * 32
            checker = types.SimpleNamespace(row_values=lambda *a: None, cut_reported=lambda o, d: False)
            check_sweep.co.faults.clear()
            check_sweep.co.Checker.json_file(checker, {"command": "export", "format": "json", "options": "",
                                                       "file": path, "selected": 1, "documents": ["doc"]}, [d], [])
        self.assertEqual(check_sweep.co.faults, [])


class WordsAndLinks(unittest.TestCase):
    """A control character shows as nothing, so the letters beside it are one word; a reference
    that is no URL a reader resolves is read, not a reason to stop the checker."""

    def test_a_control_character_joins_the_letters_beside_it(self):
        words = check_sweep.co.words_of
        self.assertEqual(words('"Ox\x1bjAx\x1bkdd" el\u00c5\x8duti \u00e2\x81\u00b5'), ["OxjAxkdd", "el\u00c5uti", "\u00e2\u00b5"])
        self.assertEqual(words("a\tb\nc\rd\x0ce\x0bf g"), ["a", "b", "c", "d", "e", "f", "g"])

    def test_a_reference_no_reader_resolves_keeps_its_scheme(self):
        split = check_sweep.co.split_url
        u = split("ftp://[user@]host[[:#]port]/path,")
        self.assertEqual((u.scheme, u.netloc, u.path), ("ftp", "", "//[user@]host[[:#]port]/path,"))
        self.assertEqual(split("//[x/y").scheme, "")
        self.assertEqual(split("http://example.org/a#b").netloc, "example.org")


class OwnDeadLinks(unittest.TestCase):
    """An in-page link the input itself left dead is no road's fault, whether the output writes
    it as the page did or escaped for a URI."""

    def test_the_inputs_dead_link_escaped_is_still_its_own(self):
        import types
        co = check_sweep.co
        d = types.SimpleNamespace(key="vim~term", unid="0" * 32, dangling=["#<S-End>"], texts=[], title="term")
        o = {"command": "render", "format": "HTML", "options": ""}
        p = {"ids": ["own"], "links": [
            {"raw": "#%3CS-End%3E", "url": "file:///x/doc.html#%3CS-End%3E", "text": "<S-End>"},
            {"raw": "#own", "url": "file:///x/doc.html#own", "text": "own"},
            {"raw": "#%3CS-Home%3E", "url": "file:///x/doc.html#%3CS-Home%3E", "text": "<S-Home>"}]}
        co.faults.clear()
        co.Checker.links(None, p, {"output": o}, "doc.html", None, [d])
        self.assertEqual([f.split(" | ")[2] for f in co.faults],
                         ["Chromium: doc.html: the link '#%3CS-Home%3E' (<S-Home>) names no id of the page"])


class StyleSheets(unittest.TestCase):
    """A page's words are the browser's with what the import does not apply of its style left
    out: its style sheets, and the showing properties of its style attributes."""

    def test_the_copy_keeps_the_words_and_drops_what_hides_them(self):
        page = (b'<html><head><meta charset="iso-8859-2"><link rel="stylesheet" href="a.css">'
                b'<LINK REL=StyleSheet HREF=b.css><style type="text/css">.nav{display:none}</style></head>'
                b'<body><div class="nav">Menu</div><p style="color: red; display:none">Hidden</p>'
                b'<p style="text-transform: uppercase">word</p><link rel="icon" href="i.png">'
                b'<div class="tab" hidden="true" id="panel">Other tab</div><p HIDDEN>Closed</p>'
                b'<input type="hidden" name="hidden" value="x"><p>hidden words</p>'
                b'<pre>&lt;div style="display: inline-block" hidden&gt;</pre></body></html>')
        got = check_sweep.without_style_sheets(page, "/usr/share/doc/x")
        self.assertNotIn(b"stylesheet", got.lower())
        # The hidden attribute is the browser's own display: none.
        for gone in (b'hidden="true"', b"HIDDEN>"):
            self.assertNotIn(gone, got)
        for kept in (b'<div class="tab" id="panel">Other tab</div>', b"<p >Closed</p>",
                     b'<input type="hidden" name="hidden" value="x">', b"<p>hidden words</p>",
                     b'&lt;div style="display: inline-block" hidden&gt;'):
            self.assertIn(kept, got)
        self.assertNotIn(b"display:none", got)
        self.assertNotIn(b"text-transform", got)
        for kept in (b'<meta charset="iso-8859-2">', b"Menu", b"Hidden", b"color: red", b'rel="icon"',
                     b'<base href="file:///usr/share/doc/x/"/>'):
            self.assertIn(kept, got)

    def test_a_sheet_linked_by_a_reference_holding_a_closing_bracket_goes_whole(self):
        # A page of a PHP site kept as it was written: its sheet's reference is a processing
        # instruction, whose "?>" stands inside the quoted value.
        page = (b'<html><head><?$book = \'..\'?><link rel="stylesheet" href="<?=$book?>/mh.css" type="text/css">'
                b"<link rel='stylesheet' href='a>b.css'></head><body><p>words</p></body></html>")
        got = check_sweep.without_style_sheets(page, "/usr/share/doc/x")
        self.assertNotIn(b"mh.css", got)
        self.assertNotIn(b"b.css", got)
        self.assertIn(b"<p>words</p>", got)

    def test_what_a_reader_opens_or_the_import_puts_in_its_place_is_the_pages(self):
        with tempfile.TemporaryDirectory() as site:
            site = os.path.realpath(site)
            folder = os.path.join(site, "sub")
            os.makedirs(os.path.join(site, "static"))
            os.makedirs(folder)
            for name in ("sub/doxygen.svg", "static/logo.svg"):
                open(os.path.join(site, name), "w").close()
            page = (b'<html><head></head><frameset cols="20%,80%"><frame src="a.html"><noframes><body>Frame Alert'
                    b'</body></noframes></frameset><details><summary>More</summary>inside</details>'
                    b'<img src="doxygen.svg" alt="doxygen"> <img src="a.png" alt="kept">'
                    b'<img src="../static/logo.svg" alt="outside"></html>')
            got = check_sweep.without_style_sheets(page, folder)
            # Inside the site root the import reads the drawing above the page's folder too.
            rooted = check_sweep.without_style_sheets(page, folder, site)
        self.assertIn(b'<img src="../static/logo.svg" alt="outside">', got)
        self.assertIn(b"&#160;outside&#160;", rooted)
        self.assertNotIn(b"frameset", got)
        self.assertIn(b"<div><body>Frame Alert</body></div>", got)
        self.assertIn(b"<details open>", got)
        self.assertIn(b"&#160;doxygen&#160;", got)
        self.assertIn(b'<img src="a.png" alt="kept">', got)

    def test_svg_pictures_inside_the_site_root_and_self_closed_iframes(self):
        with tempfile.TemporaryDirectory() as site:
            site = os.path.realpath(site)
            os.makedirs(os.path.join(site, "doc", "syn"))
            open(os.path.join(site, "doc", "wheel.svg"), "w").close()
            got = check_sweep.without_style_sheets(
                b'<html><head></head><body><a href="#">Name</a><img src="../wheel.svg" alt="Change settings">'
                b'<img src="../../../gone.svg" alt="away"><iframe src="https://x.example/" title="t"/>'
                b'<p>after the frame</p></body></html>', os.path.join(site, "doc", "syn"), site)
        self.assertIn(b"</a>&#160;Change settings&#160;<img", got)
        self.assertIn(b'<img src="../../../gone.svg" alt="away">', got)
        self.assertIn(b'<iframe src="https://x.example/" title="t"></iframe><p>after the frame</p>', got)

    def test_the_browser_shows_the_words_a_sheet_hides(self):
        with tempfile.TemporaryDirectory() as work:
            page = os.path.join(work, "p.html")
            with open(page, "wb") as f:
                f.write(b'<html><head><style>.x{display:none} p{text-transform:uppercase}</style></head>'
                        b'<body><p>shown</p><p class="x">hidden</p></body></html>')
            here = os.getcwd()
            os.chdir(work)
            try:
                self.assertEqual(check_sweep.co.words_of(check_sweep.page_words([page], 2)[0]), ["shown", "hidden"])
            finally:
                os.chdir(here)


class Gatherer(unittest.TestCase):
    def test_shares_keep_every_generator_under_a_fifth(self):
        pools = {"big": list(range(900)), "mid": list(range(400)), "small": list(range(30)), "tiny": list(range(3)),
                 "b": list(range(500)), "c": list(range(500)), "d": list(range(500))}
        want = gather.share(pools, 1500)
        self.assertEqual(sum(want.values()), 1500)
        self.assertEqual((want["small"], want["tiny"]), (30, 3))
        self.assertTrue(all(n <= 300 for n in want.values()), want)

    def test_the_ci_sample_takes_one_generated_page_of_each_variant(self):
        with tempfile.TemporaryDirectory() as a:
            made = pagegen.generate(a, 87)
            chosen = gather.ci_pages(made)
            variants = [pagegen.variant(os.path.basename(p)) for p in chosen]
            self.assertEqual(len(variants), len(set(variants)))
            every = {pagegen.variant(os.path.basename(p)) for p in made}
            self.assertEqual(set(variants), {v for v in every if v[0] != "charset" or v[1] in gather.CI_CHARSETS})
            self.assertEqual({v[1] for v in variants if v[0] == "charset"}, gather.CI_CHARSETS)

    def test_a_page_that_sends_its_reader_on_at_once_is_no_input(self):
        with tempfile.TemporaryDirectory() as work:
            pages = {"stub.html": b'<html><head><meta http-equiv="refresh" content="0; URL=en/index.html">',
                     "later.html": b'<meta http-equiv="Refresh" content="30; url=next.html"><p>Words</p>',
                     "plain.html": b"<p>Words</p>"}
            for name, data in pages.items():
                with open(os.path.join(work, name), "wb") as f:
                    f.write(data)
            self.assertEqual([n for n in sorted(pages) if gather.redirects_at_once(os.path.join(work, n))],
                             ["stub.html"])

    def test_a_file_that_is_no_mail_and_an_attached_page_are_flagged(self):
        with tempfile.TemporaryDirectory() as work:
            cases = {"no-mail": (b"// Not an RFC-822 Document\n", "noheaders"),
                     "blank-first": (b" From: a@b\nSubject: s\n\nwords\n", ""),
                     "attached-page": (b"From: a@b\nContent-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: "
                                       b"text/plain\n\nwords\n--b\nContent-Type: text/html\nContent-Disposition: "
                                       b"attachment; filename=t.html\n\n<p>x</p>\n--b--\n", ""),
                     "own-page": (b"From: a@b\nContent-Type: text/html\n\n<p>x</p>\n", "html")}
            for name, (data, flags) in cases.items():
                path = os.path.join(work, name)
                with open(path, "wb") as f:
                    f.write(data)
                self.assertEqual(gather.mail_flags(path), flags, name)

    def test_a_compressed_page_is_read_from_its_unpacked_copy(self):
        import gzip
        with tempfile.TemporaryDirectory() as work:
            packed = os.path.join(work, "page.html.gz")
            with gzip.open(packed, "wb") as f:
                f.write(b"<p>Words</p>")
            copy = gather.unpacked(packed, work)
            self.assertTrue(copy.endswith("-page.html"), copy)
            self.assertEqual(open(copy, "rb").read(), b"<p>Words</p>")

    def test_a_whole_run_draws_every_file_of_every_source(self):
        with tempfile.TemporaryDirectory() as work:
            files = {}
            for name, data in (("a.html", b"<p>a</p>"), ("b.html", b"<p>b</p>"), ("c.html", b"<p>c</p>"),
                               ("m1.eml", b"Subject: s\n\nwords\n"), ("m2.eml", b"// no mail\n")):
                files[name] = os.path.join(work, name)
                with open(files[name], "wb") as f:
                    f.write(data)
            pages = {"sphinx": [("doc-pkg", files["a.html"]), ("doc-pkg", files["b.html"]), ("doc-pkg", files["c.html"])]}
            mails = {"corpus": [("mail-pkg", files["m1.eml"]), ("mail-pkg", files["m2.eml"])]}
            sample = [(gather.key_of("doc-pkg", files["b.html"]), "page", "sphinx/doc-pkg", files["b.html"], "", "", work)]
            rest = gather.the_rest(pages, mails, sample, {"doc-pkg": work}, work)
            self.assertEqual(sorted((r[1], os.path.basename(r[3]), r[4]) for r in rest),
                             [("mail", "m1.eml", "wide"), ("mail", "m2.eml", "noheaders wide"),
                              ("page", "a.html", "wide"), ("page", "c.html", "wide")])
            self.assertTrue(all(r[6] == work for r in rest if r[1] == "page"))
            held = {("page", "sphinx/doc-pkg"): [4, 1], ("mail", "corpus/mail-pkg"): [2, 0]}
            gather.write_sources(os.path.join(work, "sources.tsv"), held, sample + rest)
            self.assertEqual(open(os.path.join(work, "sources.tsv")).read(),
                             "page\tsphinx/doc-pkg\t4\t1\t1\t2\nmail\tcorpus/mail-pkg\t2\t0\t0\t2\n")

    def test_a_missing_package_fails_naming_it(self):
        with tempfile.TemporaryDirectory() as work:
            listing = os.path.join(work, "packages.tsv")
            with open(listing, "w") as f:
                f.write("page\tsphinx\tno-such-package-here\t\\.html$\n")
            r = subprocess.run([sys.executable, os.path.join(HERE, "gather.py"), work, "--packages", listing],
                               capture_output=True, text=True)
            self.assertEqual(r.returncode, 1)
            self.assertIn("the package no-such-package-here is not installed", r.stdout)


class Beside(unittest.TestCase):
    """The pictures a page names that the import cannot take are references to nothing; those
    it takes inside the site root the sweep gives it are not."""

    def test_pictures_are_read_inside_the_site_root_only(self):
        with tempfile.TemporaryDirectory() as work:
            work = os.path.realpath(work)
            site = os.path.join(work, "site")
            for folder in ("images", "sub", "static"):
                os.makedirs(os.path.join(site, folder))
            os.makedirs(os.path.join(work, "outside"))
            for name in ("images/up.gif", "sub/here.gif", "static/rooted.png"):
                open(os.path.join(site, name), "wb").close()
            open(os.path.join(work, "outside/away.gif"), "wb").close()
            os.symlink(os.path.join(work, "outside/away.gif"), os.path.join(site, "sub/link.gif"))
            page = os.path.join(site, "sub/page.html")
            with open(page, "w") as f:
                f.write('<p><img src="here.gif"><img src="../images/up.gif"><img src="/static/rooted.png">'
                        '<img src="..\\images\\up.gif"><img src="../../outside/away.gif"><img src="link.gif">'
                        '<img src="gone.gif" alt=" Gone "><img src="%s"></p>' % os.path.join(site, "images/up.gif"))
            self.assertEqual(sorted(check_sweep.beside(page)),
                             ["away.gif", "gone.gif", "link.gif", "rooted.png", "up.gif"])
            with open(os.path.join(site, "sub/odd.html"), "w") as f:
                f.write('<p><a href="http://[not-an-address/">odd</a><img src="gone.gif"></p>')
            self.assertEqual(check_sweep.beside(os.path.join(site, "sub/odd.html"), site), {"gone.gif"})
            alts = {}
            self.assertEqual(sorted(check_sweep.beside(page, site, alts)), ["away.gif", "gone.gif", "link.gif"])
            # Only a missing picture the page gave words must show them.
            self.assertEqual(alts, {"away.gif": "", "gone.gif": "Gone", "link.gif": ""})

    def test_a_link_to_the_top_of_the_page_is_no_reference_to_nothing(self):
        # "#" alone leads to the page's top; counted among the page's dead links it named, as a
        # part of every other in-page link, any finding about one of those as this page's.
        import types
        with tempfile.TemporaryDirectory() as work:
            page = os.path.join(work, "page.html")
            with open(page, "w") as f:
                f.write('<p><a href="#">top</a> <a href="#gone">gone</a> <a href="#here">here</a>'
                        '<a name="here">x</a></p>')
            own = check_sweep.beside(page)
        self.assertEqual(own, {"#gone"})
        co = check_sweep.co
        this = types.SimpleNamespace(key="this", unid="0" * 32, dangling=sorted(own), texts=[], title="this")
        other = types.SimpleNamespace(key="other", unid="1" * 32, dangling=["#//"], texts=[], title="other")
        self.assertEqual([d.key for d in co.narrow([this, other], "#//", "//")], ["other"])


class OwnSchemes(unittest.TestCase):
    """A link a page makes to a scheme of its own (a browser's help linking its command words)
    is its reference to nothing: written as the page wrote it, a page or an archive may hold it;
    any other link to a scheme no reader follows is still a fault, and a script's never the
    page's own."""

    def test_a_link_to_a_scheme_of_the_pages_own_is_no_fault(self):
        import types
        co = check_sweep.co
        with tempfile.TemporaryDirectory() as work:
            page = os.path.join(work, "help.html")
            with open(page, "w") as f:
                f.write('<p><a href="LYNXKEYMAP:">keys</a> <a href="lynxcfg:/x">cfg</a> '
                        '<a href="https://example.com/">web</a> <a href="javascript:go()">js</a> '
                        '<a href="C:\\notes\\a.txt">drive</a></p>')
            own = check_sweep.beside(page)
        self.assertIn("LYNXKEYMAP:", own)
        self.assertIn("lynxcfg:/x", own)
        self.assertFalse([x for x in own if "example.com" in x or "javascript" in x or x.startswith("C:")], own)
        doc = types.SimpleNamespace(key="help", unid="0" * 32, dangling=sorted(own), texts=[], title="help")
        output = {"command": "export", "format": "html-files", "options": "", "file": "out/doc.html"}
        probe = {"ids": [], "links": [{"raw": "LYNXKEYMAP:", "url": "lynxkeymap:", "text": "keys"},
                                      {"raw": "OTHERMAP:", "url": "othermap:", "text": "other"}]}
        for archive, said in ((None, "is a othermap: URL"), ({}, "leads out of the archive")):
            before = len(co.faults)
            checker = types.SimpleNamespace(elsewhere=lambda *_: False)
            co.Checker.links(checker, probe, {"output": output, "archive": archive, "docs": [doc], "path": "out/doc.html"},
                             "doc.html", {}, [doc])
            found = co.faults[before:]
            del co.faults[before:]
            self.assertEqual(len(found), 1, found)
            self.assertIn("the link 'OTHERMAP:' " + said, found[0])


class DemoFiles(unittest.TestCase):
    """A road that selects by a view writes the demo's documents beside the inputs: a page's
    link to a file of the demo's own is no fault; a file no document holds still is."""

    def test_a_file_of_the_demos_own_is_a_documents_attachment(self):
        import types
        co = check_sweep.co
        with tempfile.TemporaryDirectory() as work:
            os.makedirs(os.path.join(work, "data"))
            os.makedirs(os.path.join(work, "out", "doc_Greeting"))
            for path, data in (("data/demo-notes.txt", b"The demo's notes.\n"), ("data/demo.nsf", b"db"),
                               ("out/doc_Greeting/notes.txt", b"The demo's notes.\n"),
                               ("out/doc_Greeting/other.txt", b"Nobody's.\n")):
                with open(os.path.join(work, path), "wb") as f:
                    f.write(data)
            known = check_sweep.demo_files(os.path.join(work, "data"))
            self.assertEqual(known, {co.digest(b"The demo's notes.\n")})
            doc = types.SimpleNamespace(key="page", unid="0" * 32, dangling=[], texts=[], title="page", files={},
                                        part_blobs=[])
            output = {"command": "export", "format": "html-files", "options": "", "file": "out/doc.html"}
            links = [{"raw": "doc_Greeting/" + n, "url": "file://" + os.path.join(work, "out/doc_Greeting", n), "text": n}
                     for n in ("notes.txt", "other.txt")]
            checker = types.SimpleNamespace(elsewhere=lambda *_: False, known_files=known)
            before = len(co.faults)
            co.Checker.links(checker, {"ids": [], "links": links},
                             {"output": output, "archive": None, "docs": [doc], "path": os.path.join(work, "out/doc.html")},
                             "doc.html", {}, [doc])
            found = co.faults[before:]
            del co.faults[before:]
            self.assertEqual(len(found), 1, found)
            self.assertIn("the link 'doc_Greeting/other.txt' leads to a file that is none", found[0])

    def test_a_missing_picture_without_alt_text_owes_none(self):
        with tempfile.TemporaryDirectory() as site:
            open(os.path.join(site, "here.png"), "wb").close()
            page = os.path.join(site, "page.html")
            with open(page, "w") as f:
                f.write('<p><img src="here.png"><img src="gone.png"><img src="said.png" alt="Said">'
                        '<IMG SRC="blank.png" alt=" "><img src="sub\\back.png"><img src="https://x.example/r.png"></p>')
            alts = {}
            check_sweep.beside(page, site, alts)
            self.assertEqual(alts, {"back.png": "", "blank.png": "", "gone.png": "", "said.png": "Said"})
            doc = unittest.mock.Mock(missing_alts=alts)
            self.assertEqual([n for n in sorted(alts) if check_sweep.co.missing_alt(doc, n)], ["said.png"])


class Shares(unittest.TestCase):
    """A CI sample's shares leave no road unread: over the N places in turn, each road that
    writes many documents is opened by Chromium and epubcheck exactly once, and each kind and
    source of input has every place."""

    def test_every_road_of_many_documents_opened_once_in_n_batches(self):
        many = [{"command": "export", "format": f, "options": "", "documents": ["a", "b"]} for f in ("html", "epub", "mht", "csv")]
        one = {"command": "render", "format": "HTML", "options": "", "documents": ["a"]}
        opened = []
        for k in range(3):
            class Checker:
                outputs = many + [one]
                pages = [{"output": o} for o in many + [one]]
                books = [("book", o) for o in many + [one]]
                def run_chromium(self): opened.append(("page", k, [p["output"]["format"] for p in self.pages]))
                def run_epubcheck(self): opened.append(("book", k, [o["format"] for _, o in self.books]))
            c = Checker()
            check_sweep.share_readings(c, "%d/3" % k)
            c.run_chromium()
            c.run_epubcheck()
        for reader in ("page", "book"):
            seen = [f for r, _, fs in opened if r == reader for f in fs]
            self.assertEqual(sorted(seen), sorted(["html", "epub", "mht", "csv"] + ["HTML"] * 3), reader)

    def test_each_source_takes_every_place(self):
        with tempfile.TemporaryDirectory() as work:
            with open(os.path.join(work, "inputs.tsv"), "w") as f:
                for i in range(7):
                    f.write("p%d\tpage\tsphinx\t/p%d\t\n" % (i, i))
                f.write("m0\tmail\tgen\t/m0\t\nm1\tmail\tgen\t/m1\t\n")

            class Args:
                share, batch, sample = 3, 4, "ci"
            rows = [r for b in run.batch_listing(work, "", Args) for r in b]
            places = {}
            for key, kind, source, _, flags in rows:
                places.setdefault((kind, source), []).append(flags.split("share=")[1])
            self.assertEqual(sorted(places[("page", "sphinx")]), ["0/3"] * 3 + ["1/3"] * 2 + ["2/3"] * 2)
            self.assertEqual(sorted(places[("mail", "gen")]), ["0/3", "1/3"])


class FaultOwners(unittest.TestCase):
    """A fault of a road that writes many documents at once is the fault of the document whose
    page or part it is: by the UNID its file's path names, else by the words the file holds."""

    def test_a_collections_file_is_its_documents_own(self):
        import types
        co = check_sweep.co

        def doc(key, unid, text):
            return types.SimpleNamespace(key=key, unid=unid, texts=[], words=co.words_of(text), title="")
        a = doc("a", "A" * 32, "Alpha page words one two three four five six seven eight")
        b = doc("b", "B" * 32, "Beta page words nine ten eleven twelve thirteen fourteen")
        checker = types.SimpleNamespace(docs={"a": a, "b": b}, docs_of=lambda o: [a, b])
        o = {"documents": ["a", "b"]}
        owners = co.Checker.owners_of_file
        with tempfile.TemporaryDirectory() as work:
            os.makedirs(os.path.join(work, "index_" + "B" * 32))
            named = os.path.join(work, "index_" + "B" * 32, "doc_2.html")
            plain = os.path.join(work, "doc_3.html")
            for path, text in ((named, "<p>nothing of either</p>"),
                               (plain, "<h1>Index</h1><p>Alpha page words one two three four five six seven eight</p>")):
                with open(path, "w") as f:
                    f.write(text)
            self.assertEqual(owners(checker, o, named), ["b"])
            self.assertEqual(owners(checker, o, plain), ["a"])
            # A mail's text (its parts decoded) tells whose it is.
            self.assertEqual(owners(checker, o, os.path.join(work, "x.eml"), "Beta page words nine ten eleven twelve "
                                                                              "thirteen fourteen"), ["b"])
            # A file of both, or of neither, is all of theirs.
            self.assertEqual(owners(checker, o, plain, "Other words."), ["a", "b"])
            # A document of a word or two ("content") is in many a text: it tells none apart.
            c = doc("c", "C" * 32, "content")
            checker.docs_of = lambda o: [a, c]
            self.assertEqual(owners(checker, o, plain, "The content of a page."), ["a", "c"])

    def test_a_collections_file_that_does_not_parse_is_the_documents_where_it_breaks(self):
        # A JSON export of two documents whose second record holds an escape no reader takes:
        # the fault is the second document's, not the first's too.
        import types
        co = check_sweep.co
        a = types.SimpleNamespace(key="a", unid="A" * 32)
        b = types.SimpleNamespace(key="b", unid="B" * 32)
        checker = types.SimpleNamespace()
        text = '{"documents":[{"UNID":"%s","Body":"C:\\\\x"},{"UNID":"%s","Body":"C:\\x"}]}' % ("A" * 32, "B" * 32)
        with tempfile.TemporaryDirectory() as work:
            path = os.path.join(work, "x.json")
            with open(path, "w") as f:
                f.write(text)
            with self.assertRaises(json.JSONDecodeError) as broken:
                json.loads(text)
            owners = co.Checker.owners_of_place
            self.assertEqual(owners(checker, path, broken.exception.pos, [a, b]), ["b"])
            self.assertEqual(owners(checker, path, None, [a, b]), ["a", "b"])


class WideDraw(unittest.TestCase):
    """The wide draw's inputs (one road each) go in batches of their own, after the sample's,
    without a chain of edits or a share of the roads."""

    def test_the_wide_draw_goes_in_batches_of_its_own(self):
        with tempfile.TemporaryDirectory() as work:
            with open(os.path.join(work, "inputs.tsv"), "w") as f:
                for i in range(5):
                    f.write("p%d\tpage\tsphinx\t/p%d\t\n" % (i, i))
                for i in range(250):
                    f.write("w%d\tpage\tsphinx\t/w%d\twide\n" % (i, i))

            class Args:
                share, batch, sample = 1, 0, "all"
            batches = run.batch_listing(work, "", Args)
        self.assertEqual([len(b) for b in batches], [5, 100, 100, 50])
        self.assertEqual({r[0][0] for r in batches[0]}, {"p"})
        self.assertEqual({r[4] for b in batches[1:] for r in b}, {"wide"})


class Timing(unittest.TestCase):
    """A road of one page over 1 MB that takes more than five times the page's import is a
    fault; a small page's, or one within the rule, is not."""

    def test_a_road_past_five_times_the_import_of_a_large_page_is_a_fault(self):
        with tempfile.TemporaryDirectory() as work:
            big, small = os.path.join(work, "big.html"), os.path.join(work, "small.html")
            with open(big, "wb") as f:
                f.write(b"<p>x</p>" * 130000)
            with open(small, "wb") as f:
                f.write(b"<p>x</p>")
            inputs = {"big": {"kind": "page", "path": big}, "small": {"kind": "page", "path": small}}

            def out(key, seconds, fmt="HTML"):
                return {"command": "render", "format": fmt, "options": "", "documents": [key], "seconds": seconds}
            manifest = {"imports": [["big", "import-html", 1.0, 0, 0], ["small", "import-html", 0.1, 0, 0]],
                        "outputs": [out("big", 6.5), out("big", 4.0, "XHTML"), out("small", 3.0),
                                    dict(out("big", 60.0), documents=["big", "small"])]}
            check_sweep.co.faults.clear()
            check_sweep.slow_roads(manifest, inputs)
            found = list(check_sweep.co.faults)
        self.assertEqual(len(found), 1, found)
        self.assertTrue(found[0].startswith("big | render HTML | time: the road took 6.50 s, more than 5 times the "
                                            "import's 1.00 s"), found[0])


class Report(unittest.TestCase):
    def test_inputs_that_pass_every_road_and_each_sources_files(self):
        inputs = {k: {"kind": "page", "source": "sphinx/doc-pkg", "wide": k != "a"} for k in ("a", "b", "c")}
        faults = ["a | render HTML | Chromium: x", "b | export csv | csv: y"]
        self.assertEqual(run.passing(inputs, faults), ["c"])
        with tempfile.TemporaryDirectory() as work:
            with open(os.path.join(work, "sources.tsv"), "w") as f:
                f.write("page\tsphinx/doc-pkg\t4\t1\t1\t2\nmail\tcorpus/mail-pkg\t2\t0\t0\t2\n")
            imports = [["a", "import-html", 0.1, 1, 0], ["b", "import-html", 0.1, 1, 1], ["c", "import-html", 0.1, 1, 0]]
            self.assertEqual(run.source_table(work, inputs, imports), [("page", "sphinx/doc-pkg", 4, 1, 1, 2, 2)])


    def test_one_kind_for_faults_that_differ_in_their_case_alone(self):
        a = "p~x | render HTML | Chromium: x/doc.html: img 'a.png' (alt 'A') not loaded"
        b = "q~y | render XHTML | Chromium: y/doc.xhtml: img 'b.gif' (alt 'B') not loaded"
        c = "q~y | render XHTML | Chromium: y/doc.xhtml: the link 'b' names nothing written"
        self.assertEqual(run.signature(a), run.signature(b))
        self.assertNotEqual(run.signature(a), run.signature(c))

    def test_the_fault_rate_reads_right_on_either_side_of_one_a_run(self):
        # A planted fault gave 126,702 faults in 39,006 runs, which read "one in 0 road runs".
        for faults, runs, text in ((18, 39006, "; one in 2167 road runs"), (126702, 39006, "; 3.2 per road run"),
                                   (39006, 39006, "; one in 1 road runs"), (0, 39006, "")):
            self.assertEqual(run.fault_rate(faults, runs), text)

    def test_inputs_are_named_without_the_machines_folders(self):
        with tempfile.TemporaryDirectory() as work:
            line = "gen~charset-1 | item import-mail | host: exit code 1: reading %s/mails/gen-charset-1.eml" % work
            self.assertEqual(run.machine_free(line, work),
                             "gen~charset-1 | item import-mail | host: exit code 1: reading WORK/mails/gen-charset-1.eml")
            with open(os.path.join(work, "inputs.tsv"), "w") as f:
                f.write("gen~x-1\tmail\tgenerator\t%s/mails/gen-x-1.eml\t\tmailgen.py (seed 87) gen-x-1.eml\n" % work)
            self.assertEqual(run.input_names(work), {"gen~x-1": "mailgen.py (seed 87) gen-x-1.eml"})


def write_list(text):
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
        f.write("# how the list is read\n\n" + text)
    return f.name


class FaultList(unittest.TestCase):
    LIST = ("# Checker: cause one\n# and more\ncount 3\ninputs two: p~a\n  p~b\na~1, a~2 | render HTML | "
            "Chromium: *x*\n@two | render XHTML | onsgmls: the *\n\n# By design: cause two\ncount 1\n"
            "roads r: export csv [Separator=;]; export csv\nq~z | @r | csv: *\n")

    def test_causes_read_with_their_kind_count_and_inputs(self):
        causes = faultlist.read(write_list(self.LIST))
        self.assertEqual([(c.kind, c.text, c.count) for c in causes],
                         [("Checker:", "Checker: cause one and more", 3), ("By design:", "By design: cause two", 1)])
        self.assertEqual(causes[0].patterns[1].keys, {"p~a", "p~b"})
        self.assertEqual(causes[1].patterns[0].roads, {"export csv [Separator=;]", "export csv"})

    def test_a_list_that_does_not_read_is_refused_naming_why(self):
        for text, why in [("# not yet looked into\ncount 1\na | b | c: d\n", "of no kind"),
                          ("# Checker: x\na | b | c: d\n", "no 'count N'"),
                          ("# Checker: x\ncount 1\n* | b | c: d\n", "must name the inputs"),
                          ("# Checker: x\ncount 1\nsrc~* | b | c: d\n", "must name the inputs"),
                          ("# Checker: x\ncount 1\n@s | b | c: d\n", "no 'inputs s:'")]:
            with self.subTest(why):
                with self.assertRaises(faultlist.ListError) as e:
                    faultlist.read(write_list(text))
                self.assertIn(why, str(e.exception))

    def test_a_fault_is_listed_only_on_its_inputs_road_and_reader(self):
        causes = faultlist.read(write_list(self.LIST))
        m = faultlist.Matcher(causes)
        self.assertIsNotNone(m.find("a~1 | render HTML | Chromium: an x here"))
        self.assertIsNotNone(m.find("a~2, a~1 | render HTML | Chromium: x"))
        self.assertIsNotNone(m.find("q~z | export csv [Separator=;] | csv: anything"))
        for other in ["a~3 | render HTML | Chromium: x", "a~1, a~3 | render HTML | Chromium: x",
                      "a~1 | render XHTML | Chromium: x", "a~1 | render HTML | onsgmls: x", "p~a | render HTML | Chromium: x"]:
            self.assertIsNone(m.find(other), other)

    def test_a_cause_whose_count_grows_fails(self):
        causes = faultlist.read(write_list(self.LIST))
        faults = ["q~z | export csv | csv: one", "q~z | export csv | csv: two", "a~1 | render HTML | Chromium: x"]
        by_cause, unlisted, stale, grown = run.judge(faults, causes)
        self.assertEqual(unlisted, [])
        self.assertEqual([(c.text, len(fs)) for c, fs in grown], [("By design: cause two", 2)])
        self.assertEqual([p.text for p in stale], ["@two | render XHTML | onsgmls: the *"])

    def test_the_narrowed_patterns_a_run_proposes_list_its_faults_and_no_other(self):
        faults = ["k~%d | render HTML | Chromium: doc.html: the link '#x%d' names no id of the page" % (n, n)
                  for n in range(5)] + ["k~0 | render XHTML | onsgmls: doc.html:4:12: ID \"A\" already defined"]
        lines = faultlist.propose({"Checker: a cause": faults})["Checker: a cause"]
        causes = faultlist.read(write_list("# Checker: a cause\n" + "\n".join(lines) + "\n"))
        by_cause, unlisted, stale, grown = run.judge(faults, causes)
        self.assertEqual((unlisted, stale, grown), ([], [], []))
        self.assertEqual(causes[0].count, 6)
        m = faultlist.Matcher(causes)
        self.assertIsNone(m.find("k~9 | render HTML | Chromium: doc.html: the link '#x9' names no id of the page"))
        self.assertIsNone(m.find("k~0 | render XHTML | onsgmls: doc.html:4:12: ID \"B\" already defined"))

    def test_the_committed_list_reads(self):
        causes = faultlist.read(os.path.join(HERE, "open_faults.txt"))
        self.assertTrue(all(c.kind for c in causes))


if __name__ == "__main__":
    unittest.main()
