// The contact sheet's page: its style, its controls and the script that
// draws one page of photos from the data the run embeds. Every text from the
// data reaches the document through textContent, title or an attribute set
// by the DOM, never as markup.
#include "contact_sheet.h"

namespace velmar::find {

namespace {

// Everything up to the opening tag of the data script, so the literal has to end right there for
// the JSON to follow. The script in page_tail finds its elements by the ids given here, and the
// option values are the filter names it accepts. Some sizes are tied to other code: the figure's
// 256px matches thumbnail_side, and the 64px of .crop matches the 64 in crop(). The frame is the
// positioned parent of its boxes and clips what reaches past the photo; border-box keeps a box's
// border within its computed size.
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
#grid.people { display: block; }
section.person { background: #fff; border: 1px solid #ddd; padding: 6px 8px; margin-bottom: 10px; }
section.person h2 { display: inline; font-size: 15px; margin: 0 12px 0 0; }
section.person .count { display: inline; margin-right: 12px; }
.crops { display: flex; flex-wrap: wrap; gap: 4px; margin-top: 6px; }
.crop { width: 64px; height: 64px; background-repeat: no-repeat; background-color: #ddd; }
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
<option value="people" hidden>people</option>
<option value="person" hidden>one person</option>
</select></label>
<label>many: at least <input id="many" type="number" min="1" step="1"> faces</label>
<label>low: a face below <input id="low" type="number" min="0" step="0.1"></label>
<span class="pager"><a id="previous">&larr; previous</a> <span id="position"></span> <a id="next">next &rarr;</a></span>
</header>
<main id="grid"></main>
<footer hidden><span id="rendered"></span></footer>
<script id="sheet-data" type="application/json">)page";

// Closes the data script, then parses its text and draws. The settings live in the URL's hash
// alone: a control calls setSettings, the changed hash fires hashchange, and render() reads
// everything back. Numbers that settings() rejects fall back to the defaults, and a page past the
// end shows the last: 250 photos at 100 per page make 3 pages. Box edges are inclusive, hence the
// + 1: with 1024 pixels shown as 256, a box from 100 to 199 starts at 25px and is 25px wide.
// Entries are read by position, in the order add_photo writes them.
const char* const page_tail = R"page(</script>
<script>
'use strict';
const sheet = JSON.parse(document.getElementById('sheet-data').textContent);
const photos = sheet.photos;
const defaults = { filter: 'all', page: 1, per: 100, many: 3, low: 0.5, person: 0 };
const filters = ['all', 'none', 'many', 'low', 'skipped', 'people', 'person'];
const isSkipped = p => p.length === 3;
const facesOf = p => isSkipped(p) ? [] : p[7];

function settings() {
  const s = Object.assign({}, defaults);
  for (const part of location.hash.replace(/^#/, '').split('&')) {
    const [key, value] = part.split('=').map(decodeURIComponent);
    if (key === 'filter' && filters.includes(value)) s.filter = value;
    else if (['page', 'per', 'many', 'person'].includes(key) && Number.isInteger(+value) && +value > 0) s[key] = +value;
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
  person: (p, s) => facesOf(p).some(f => f[6] === s.person),
};

// Every person's faces, person 1 first: [[K, [[photo, face], ...]], ...].
function people() {
  const byPerson = new Map();
  for (const p of photos)
    for (const f of facesOf(p))
      if (f[6] > 0) {
        if (!byPerson.has(f[6])) byPerson.set(f[6], []);
        byPerson.get(f[6]).push([p, f]);
      }
  return [...byPerson.entries()].sort((a, b) => a[0] - b[0]);
}

// A face cut from its photo's thumbnail, 64 pixels square.
function crop(p, f) {
  const [, , width, height, thumb, tw, th] = p;
  const [left, top, right, bottom] = f;
  const sx = tw / width, sy = th / height;
  const k = 64 / Math.max((right - left + 1) * sx, (bottom - top + 1) * sy);
  const node = element('div', 'crop');
  node.style.backgroundImage = 'url("thumbs/' + thumb + '")';
  node.style.backgroundSize = (tw * k) + 'px ' + (th * k) + 'px';
  node.style.backgroundPosition = (-left * sx * k) + 'px ' + (-top * sy * k) + 'px';
  node.title = p[0];
  return node;
}

function personSection(person, faces) {
  const section = element('section', 'person');
  section.appendChild(element('h2', 'name', 'Person ' + person));
  section.appendChild(element('span', 'count', faces.length + ' faces'));
  const link = element('a', 'photos', 'photos');
  link.href = '#filter=person&person=' + person;
  section.appendChild(link);
  const crops = element('div', 'crops');
  for (const [p, f] of faces) crops.appendChild(crop(p, f));
  section.appendChild(crops);
  return section;
}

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
  const grouped = s.filter === 'people';
  const shown = [];
  if (grouped) shown.push(...people());
  else for (const p of photos) if (tests[s.filter](p, s)) shown.push(p);
  const pages = Math.max(1, Math.ceil(shown.length / s.per));
  const page = Math.min(s.page, pages);
  const grid = document.getElementById('grid');
  grid.classList.toggle('people', grouped);
  const fragment = document.createDocumentFragment();
  for (const item of shown.slice((page - 1) * s.per, page * s.per))
    fragment.appendChild(grouped ? personSection(item[0], item[1]) : photoFigure(item));
  grid.replaceChildren(fragment);

  let faces = 0, skipped = 0;
  for (const p of photos) { faces += facesOf(p).length; skipped += isSkipped(p) ? 1 : 0; }
  document.getElementById('summary').textContent =
    photos.length + ' photos, ' + faces + ' faces, ' + skipped + ' skipped; ' + shown.length +
    (grouped ? ' people' : ' shown') + (s.filter === 'person' ? ' of person ' + s.person : '');
  for (const value of ['people', 'person'])
    document.querySelector('#filter option[value=' + value + ']').hidden = !sheet.people || (value === 'person' && s.filter !== 'person');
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

std::string contact_sheet_html(const std::string& data)
{
    // page_head is a plain pointer, so it is the std::string beside it that makes the first + a
    // concatenation; the two literals could not be added to each other directly.
    return page_head + data + page_tail;
}

}  // namespace velmar::find
