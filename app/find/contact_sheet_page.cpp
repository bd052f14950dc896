// The contact sheet's page: its style, its controls and the script that
// draws one page of photos from the data the run embeds. Every text from the
// data reaches the document through textContent, title or an attribute set
// by the DOM, never as markup.
#include "contact_sheet.h"

namespace velmar::find {

namespace {

// Holds the page as two constant texts, and contact_sheet_html puts the run's JSON between them.
// In the browser the script parses that JSON once and keeps the view's state (filter, page, photos
// per page, thresholds) in the address's hash. A control calls setSettings, which rewrites the
// hash; the hashchange event then runs render, which reads the settings back and rebuilds the
// grid. The head must end inside the open sheet-data element, whose type application/json makes
// the browser keep the content as text instead of running it. The ids here are the ones the script
// looks up.
const char* const page_head = R"page(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>velmar-find contact sheet</title>
<style>
body { font: 14px sans-serif; margin: 0; background: #f4f4f4; color: #222; }
header { position: sticky; top: 0; background: #fff; border-bottom: 1px solid #ccc; padding: 8px 12px; z-index: 1; }
header label, header span, header a { margin-right: 14px; }
header input { width: 4em; }
#grid { display: flex; flex-wrap: wrap; gap: 10px; padding: 12px; }
figure { margin: 0; width: 256px; background: #fff; border: 1px solid #ddd; padding: 4px; }
.frame { position: relative; display: block; overflow: hidden; margin: 0 auto; background: #ddd; }
.frame img { display: block; }
.box { position: absolute; box-sizing: border-box; border: 2px solid #f00; outline: 1px solid #000; }
.box:hover { border-color: #ff0; }
figcaption { font-size: 12px; margin-top: 4px; overflow-wrap: anywhere; }
.count { display: block; font-weight: bold; }
.skipped .reason { color: #a00; font-size: 12px; }
.pager a { cursor: pointer; text-decoration: underline; color: #03c; }
.pager a.off { color: #999; pointer-events: none; text-decoration: none; }
</style>
</head>
<body>
<header>
<span id="summary"></span>
<label>Show <select id="filter">
<option value="all">all photos</option>
<option value="none">no faces</option>
<option value="many">many faces</option>
<option value="low">low confidence</option>
<option value="skipped">skipped</option>
</select></label>
<label>many: at least <input id="many" type="number" min="1" step="1"> faces</label>
<label>low: a face below <input id="low" type="number" min="0" step="0.1"></label>
<span class="pager"><a id="previous">&larr; previous</a> <span id="position"></span> <a id="next">next &rarr;</a></span>
</header>
<main id="grid"></main>
<footer hidden><span id="rendered"></span></footer>
<script id="sheet-data" type="application/json">)page";

// Starts by closing the data element, so it must follow the JSON directly. The script reads photos
// by position, so its indexes must change together with add_photo and add_skipped. Box edges are
// inclusive, hence the + 1: in a photo 1024 wide shown at 256, left 100 and right 199 give an
// offset of 25px and a width of 25px. render limits the page number to the pages there are: 250
// matches at 100 per page make 3 pages, and page 9 shows the third. With no matches it still
// counts one page. Hash values that fail their check leave the default standing.
const char* const page_tail = R"page(</script>
<script>
'use strict';
const sheet = JSON.parse(document.getElementById('sheet-data').textContent);
const photos = sheet.photos;
const defaults = { filter: 'all', page: 1, per: 100, many: 3, low: 0.5 };
const isSkipped = p => p.length === 3;
const facesOf = p => isSkipped(p) ? [] : p[7];

function settings() {
  const s = Object.assign({}, defaults);
  for (const part of location.hash.replace(/^#/, '').split('&')) {
    const [key, value] = part.split('=').map(decodeURIComponent);
    if (key === 'filter' && ['all', 'none', 'many', 'low', 'skipped'].includes(value)) s.filter = value;
    else if (['page', 'per', 'many'].includes(key) && Number.isInteger(+value) && +value > 0) s[key] = +value;
    else if (key === 'low' && value !== '' && +value >= 0) s.low = +value;
  }
  return s;
}

function setSettings(changes) {
  const s = Object.assign(settings(), changes);
  location.hash = Object.keys(defaults).map(k => k + '=' + encodeURIComponent(s[k])).join('&');
}

const tests = {
  all: () => true,
  none: (p) => !isSkipped(p) && p[7].length === 0,
  many: (p, s) => p[7] !== undefined && p[7].length >= s.many,
  low: (p, s) => facesOf(p).some(f => f[4] < s.low),
  skipped: (p) => isSkipped(p),
};

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function photoFigure(p) {
  const figure = element('figure', 'photo');
  const caption = element('figcaption');
  if (isSkipped(p)) {
    figure.classList.add('skipped');
    figure.appendChild(element('div', 'reason', 'skipped: ' + p[2]));
  } else {
    const [, url, width, height, thumb, tw, th, faces] = p;
    const frame = element('a', 'frame');
    frame.href = url;
    frame.style.width = tw + 'px';
    frame.style.height = th + 'px';
    const img = element('img', 'thumb');
    img.src = 'thumbs/' + thumb;
    img.width = tw;
    img.height = th;
    img.alt = '';
    img.loading = 'lazy';
    frame.appendChild(img);
    const sx = tw / width, sy = th / height;
    for (const [left, top, right, bottom, confidence, model] of faces) {
      const box = element('div', 'box');
      box.style.left = (left * sx) + 'px';
      box.style.top = (top * sy) + 'px';
      box.style.width = ((right - left + 1) * sx) + 'px';
      box.style.height = ((bottom - top + 1) * sy) + 'px';
      box.title = 'confidence ' + confidence.toFixed(3) + ', ' + sheet.models[model];
      frame.appendChild(box);
    }
    figure.appendChild(frame);
    caption.appendChild(element('span', 'count', faces.length + (faces.length === 1 ? ' face' : ' faces')));
  }
  caption.appendChild(element('span', 'name', p[0]));
  caption.title = p[0];
  figure.appendChild(caption);
  return figure;
}

function render() {
  const s = settings();
  const test = tests[s.filter];
  const shown = [];
  for (const p of photos) if (test(p, s)) shown.push(p);
  const pages = Math.max(1, Math.ceil(shown.length / s.per));
  const page = Math.min(s.page, pages);
  const grid = document.getElementById('grid');
  const fragment = document.createDocumentFragment();
  for (const p of shown.slice((page - 1) * s.per, page * s.per)) fragment.appendChild(photoFigure(p));
  grid.replaceChildren(fragment);

  let faces = 0, skipped = 0;
  for (const p of photos) { faces += facesOf(p).length; skipped += isSkipped(p) ? 1 : 0; }
  document.getElementById('summary').textContent =
    photos.length + ' photos, ' + faces + ' faces, ' + skipped + ' skipped; ' + shown.length + ' shown';
  document.getElementById('position').textContent = 'page ' + page + ' of ' + pages;
  document.getElementById('previous').classList.toggle('off', page <= 1);
  document.getElementById('next').classList.toggle('off', page >= pages);
  document.getElementById('filter').value = s.filter;
  document.getElementById('many').value = s.many;
  document.getElementById('low').value = s.low;
  document.getElementById('rendered').textContent = performance.now().toFixed(1);
}

document.getElementById('previous').onclick = () => setSettings({ page: settings().page - 1 });
document.getElementById('next').onclick = () => setSettings({ page: settings().page + 1 });
document.getElementById('filter').onchange = e => setSettings({ filter: e.target.value, page: 1 });
document.getElementById('many').onchange = e => setSettings({ many: e.target.value, page: 1 });
document.getElementById('low').onchange = e => setSettings({ low: e.target.value, page: 1 });
window.addEventListener('hashchange', render);
render();
</script>
</body>
</html>
)page";

}  // namespace

// Inserts data as it stands, with no escaping here, so the caller must pass JSON in which "<" is
// already replaced, as contact_sheet::page does. A literal closing script tag inside a file name
// would otherwise end the data element early, and the rest of the JSON would be read as markup.
// The data must also be valid JSON, because the script parses it before it draws anything.
std::string contact_sheet_html(const std::string& data)
{
    // Both constants are raw strings, so quotes and backslashes in the HTML and the script stand
    // unescaped; the text inside must not contain the closing sequence of a parenthesis, the word
    // page and a double quote. The sum works because data is a std::string: the first plus already
    // yields a string, to which the tail is then appended.
    return page_head + data + page_tail;
}

}  // namespace velmar::find
