#!/usr/bin/env python3
"""Where the text of rendered pages stands among their sections, as a browser builds the pages.

Usage: section_dom.py CHROMIUM WORKFOLDER PAGES.json

PAGES.json is a list of pages: {"file": path, "texts": [[text, [in...], [out...]], ...]}. One
headless Chromium run loads every page in a frame of one page; a script there finds, in the
DOM the browser built for each page, the text node holding `text`, which must stand inside
section n's content division (id "sctn<n>c") and outer division (id "sctn<n>") for every n of
`in`, as far as the page has those divisions, and inside neither for every n of `out`. A page
may also list "after": [[text, n], ...]: the text's first line must follow section n's outer
division with no empty line between (less than the line's own height below its bottom), and
"in_cell": [text, ...]: the text must stand inside a table cell (a TD) of the DOM. Prints
one line per fault ("file: text: ...") and exits 1 when there is any.
"""
import html
import json
import os
import re
import subprocess
import sys
import urllib.parse

FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--allow-file-access-from-files", "--virtual-time-budget=60000"]

SCRIPT = r"""
function textNode(doc, text) {
  var walker = doc.createTreeWalker(doc.documentElement, NodeFilter.SHOW_TEXT, null);
  for (var node = walker.nextNode(); node; node = walker.nextNode())
    if (node.data.indexOf(text) >= 0) return node;
  return null;
}
function where(doc, text) {
  var walker = doc.createTreeWalker(doc.documentElement, NodeFilter.SHOW_TEXT, null);
  for (var node = walker.nextNode(); node; node = walker.nextNode()) {
    if (node.data.indexOf(text) < 0) continue;
    var ids = [];
    for (var e = node.parentNode; e && e.getAttribute; e = e.parentNode) {
      var id = e.getAttribute('id');
      if (id) ids.push(id);
    }
    return ids;
  }
  return null;
}
function check() {
  var faults = [];
  for (var i = 0; i < PAGES.length; ++i) {
    var page = PAGES[i];
    var frame = document.getElementById('f' + i);
    var doc = frame.contentDocument;
    if (!doc || !doc.documentElement || !doc.getElementsByTagName('body').length) {
      faults.push(page.file + ': no DOM');
      continue;
    }
    for (var k = 0; k < page.texts.length; ++k) {
      var text = page.texts[k][0], inside = page.texts[k][1], outside = page.texts[k][2];
      var ids = where(doc, text);
      if (!ids) { faults.push(page.file + ': ' + text + ': not in the DOM'); continue; }
      var pairs = [[inside, true], [outside, false]];
      for (var p = 0; p < 2; ++p)
        for (var j = 0; j < pairs[p][0].length; ++j) {
          var n = pairs[p][0][j];
          var names = ['sctn' + n + 'c', 'sctn' + n];
          for (var m = 0; m < 2; ++m) {
            var present = doc.getElementById(names[m]) !== null;
            var around = ids.indexOf(names[m]) >= 0;
            if (pairs[p][1] && present && !around)
              faults.push(page.file + ': ' + text + ': not inside #' + names[m] + ' (inside ' + ids.join(' ') + ')');
            if (!pairs[p][1] && around)
              faults.push(page.file + ': ' + text + ': inside #' + names[m]);
          }
        }
    }
  }
  for (var i = 0; i < PAGES.length; ++i) {
    var doc = document.getElementById('f' + i).contentDocument;
    var cells = PAGES[i].in_cell || [];
    for (var k = 0; doc && k < cells.length; ++k) {
      var node = textNode(doc, cells[k]);
      var e = node ? node.parentNode : null;
      while (e && e.nodeName !== 'TD') e = e.parentNode;
      if (!e) faults.push(PAGES[i].file + ': ' + cells[k] + ': not inside a table cell');
    }
    var after = PAGES[i].after || [];
    for (var k = 0; doc && k < after.length; ++k) {
      var text = after[k][0], section = doc.getElementById('sctn' + after[k][1]);
      var node = textNode(doc, text);
      if (!node || !section) { faults.push(PAGES[i].file + ': ' + text + ': no text or no #sctn' + after[k][1]); continue; }
      var range = doc.createRange();
      range.selectNodeContents(node);
      var line = range.getClientRects()[0];
      var gap = line.top - section.getBoundingClientRect().bottom;
      if (gap >= line.height)
        faults.push(PAGES[i].file + ': ' + text + ': an empty line after #sctn' + after[k][1] + ' (' + gap + 'px)');
    }
  }
  document.getElementById('out').textContent = 'DONE\n' + faults.join('\n');
}
window.addEventListener('load', check);
"""


def main():
    chromium, work, listing = sys.argv[1], sys.argv[2], sys.argv[3]
    pages = json.load(open(listing, encoding="utf-8"))
    os.makedirs(work, exist_ok=True)
    frames = "".join('<iframe id="f%d" src="%s"></iframe>\n' %
                     (i, html.escape("file://" + urllib.parse.quote(os.path.abspath(p["file"])))) for i, p in
                     enumerate(pages))
    wrapper = os.path.join(work, "sections.html")
    with open(wrapper, "w", encoding="utf-8") as f:
        f.write("<!DOCTYPE html><html><head><meta charset='utf-8'><script>var PAGES = %s;%s</script></head>"
                "<body><pre id='out'></pre>%s</body></html>" % (json.dumps(pages), SCRIPT, frames))
    r = subprocess.run([chromium] + FLAGS + ["--user-data-dir=" + os.path.join(work, "profile"), "--dump-dom",
                        "file://" + wrapper], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=900)
    dom = r.stdout.decode("utf-8", "replace")
    m = re.search(r"<pre id=\"out\">(.*?)</pre>", dom, re.S)
    if not m or not html.unescape(m.group(1)).startswith("DONE"):
        print("the check did not run:", dom[:2000])
        return 1
    faults = [line for line in html.unescape(m.group(1)).split("\n")[1:] if line]
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
