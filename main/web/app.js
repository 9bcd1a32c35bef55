'use strict';
// The page asks the server for its state whenever the trace stream says a new one
// is published, and sends every change as a POST with this start's token.
const token = document.querySelector('meta[name="vesparo-token"]').content;
const traceKept = 200;
let state = null;
// What the disk and the folder were drawn from: unchanged, they are not drawn again.
let drawnDisk = '';
let drawnFolder = '';

function $(id) { return document.getElementById(id); }

function say(text, failed) {
  const message = $('message');
  message.textContent = text;
  message.className = failed ? 'error' : '';
  message.hidden = !text;
}

async function post(url, body, type) {
  const response = await fetch(url, {
    method: 'POST',
    headers: { 'X-Vesparo-Token': token, 'Content-Type': type || 'application/json' },
    body: type ? body : JSON.stringify(body),
  });
  let answer;
  try { answer = await response.json(); } catch (e) { answer = { ok: false, error: response.statusText }; }
  say(answer.ok ? answer.done : answer.error, !answer.ok);
  await refresh();
  return answer;
}

function command(name, argument) { return post('/api/command', { command: name, argument: argument || '' }); }

function downloadLink(path) {
  const link = document.createElement('a');
  link.href = '/api/download?path=' + encodeURIComponent(path);
  link.download = path.split('/').pop();
  link.textContent = 'download';
  link.className = 'download';
  return link;
}

function button(text, className, action) {
  const b = document.createElement('button');
  b.type = 'button';
  b.textContent = text;
  b.className = className;
  b.addEventListener('click', action);
  return b;
}

function renderDisk(disk) {
  $('disk-label').textContent = disk ? disk.label : '';
  $('disk-id').textContent = disk ? disk.id : '';
  $('disk-kind').textContent = disk ? disk.kind : '';
  $('disk-variant').textContent = disk ? disk.variant : '';
  $('disk-free').textContent = disk ? disk.blocks_free : '';
  $('disk-path').textContent = disk ? disk.path : '';
  $('listing').textContent = disk ? disk.listing.join('\n') : '';
  const map = $('map');
  map.replaceChildren();
  if (!disk || !disk.map.length) return;
  const widest = Math.max(...disk.map.map(row => row.length));
  map.style.gridTemplateColumns = 'max-content repeat(' + widest + ', 1fr)';
  disk.map.forEach((row, t) => {
    const label = document.createElement('span');
    label.className = 'track';
    label.textContent = t + 1;
    map.appendChild(label);
    for (let s = 0; s < widest; s++) {
      const block = document.createElement('span');
      block.className = 'block ' + (s < row.length ? row[s] : 'n');
      if (s < row.length) block.title = 'track ' + (t + 1) + ' sector ' + s;
      map.appendChild(block);
    }
  });
}

function renderFolder(folder, servedPath) {
  $('folder-path').textContent = '/' + (folder ? folder.path : '');
  $('up').hidden = !folder || folder.path === '';
  const items = $('items');
  items.replaceChildren();
  if (!folder) return;
  for (const item of folder.items) {
    const path = folder.path ? folder.path + '/' + item.file : item.file;
    const li = document.createElement('li');
    li.className = 'item';
    li.dataset.type = item.type;
    li.dataset.name = item.name;
    li.dataset.file = item.file;
    if (path === servedPath) li.classList.add('served');
    const type = document.createElement('span');
    type.className = 'type';
    type.textContent = item.type === 'folder' ? 'folder' : item.type === 'list' ? 'swap list' : 'image';
    const name = document.createElement('span');
    name.className = 'name';
    name.textContent = item.type === 'folder' ? item.file + '/' : item.file;
    li.append(type, name);
    if (item.type === 'folder') {
      li.append(button('Open', 'open', () => command('cd', item.file)));
    } else {
      li.append(button('Serve', 'serve', () => command('mount', item.name)), downloadLink(path));
    }
    items.appendChild(li);
  }
}

function render(next) {
  state = next;
  const connection = $('connection');
  connection.textContent = next.connected ? 'drive connected' : 'waiting for the drive';
  connection.className = 'badge ' + (next.connected ? 'on' : 'off');
  $('refused').hidden = !next.writes_refused;
  const disk = JSON.stringify(next.disk || null);
  if (disk !== drawnDisk) {
    renderDisk(next.disk);
    drawnDisk = disk;
  }
  const folder = JSON.stringify([next.folder || null, next.disk ? next.disk.path : '']);
  if (folder !== drawnFolder) {
    renderFolder(next.folder, next.disk ? next.disk.path : '');
    drawnFolder = folder;
  }
  const swap = next.swap;
  $('swap').hidden = !swap;
  if (swap) {
    $('swap-list').textContent = swap.list;
    $('swap-position').textContent = swap.position + ' of ' + swap.entries.length + ' (' + swap.entries[swap.position - 1] + ')';
  }
  const c = next.counters;
  $('counters').textContent = c.jobs + ' jobs, ' + c.sectors_read + ' sectors read, ' + c.sectors_written +
    ' written, ' + c.failed_writes + ' failed writes' + (next.last_job ? '; last job ' + next.last_job.code + ' at ' +
    next.last_job.time : '');
}

let refreshing = null;
async function refresh() {
  if (refreshing) return refreshing;
  refreshing = (async () => {
    try {
      const response = await fetch('/api/state', { cache: 'no-store' });
      if (response.ok) render(await response.json());
    } finally {
      refreshing = null;
    }
  })();
  return refreshing;
}

function followTrace() {
  const trace = $('trace');
  const events = new EventSource('/api/events');
  events.onmessage = (event) => {
    const atEnd = trace.scrollTop + trace.clientHeight >= trace.scrollHeight - 4;
    const lines = trace.textContent ? trace.textContent.split('\n') : [];
    lines.push(event.data);
    trace.textContent = lines.slice(-traceKept).join('\n');
    if (atEnd) trace.scrollTop = trace.scrollHeight;
  };
  events.addEventListener('state', refresh);
  // Refused (enough pages follow the trace) or the server gone: try again in a while.
  events.onerror = () => {
    if (events.readyState === EventSource.CLOSED) setTimeout(followTrace, 5000);
  };
}

$('prev').addEventListener('click', () => command('prev'));
$('next').addEventListener('click', () => command('next'));
$('up').addEventListener('click', () => command('cd', '..'));

$('create').addEventListener('submit', async (event) => {
  event.preventDefault();
  const form = event.target;
  const answer = await post('/api/create', {
    folder: state && state.folder ? state.folder.path : '',
    name: form.elements['name'].value, label: form.elements['label'].value, id: form.elements['id'].value,
    overwrite: form.elements['overwrite'].checked,
  });
  if (answer.ok) form.reset();
});

$('upload').addEventListener('submit', async (event) => {
  event.preventDefault();
  const form = event.target;
  const file = $('upload-file').files[0];
  if (!file) return;
  const query = new URLSearchParams({
    folder: state && state.folder ? state.folder.path : '', name: file.name, overwrite: form.elements['overwrite'].checked ? '1' : '0',
  });
  const answer = await post('/api/upload?' + query, file, 'application/octet-stream');
  if (answer.ok) form.reset();
});

refresh();
followTrace();
setInterval(refresh, 10000);
