// The Windows window's page transport (src/platform/win32/shell/page_transport.js) in a bare
// context with stand-ins for window.chrome.webview and for fetch of the answers' address, under
// the page bridge script as the shell injects them; the stand-ins answer as the native side does.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const source = process.env.KV_SOURCE_DIR;
const transport = readFileSync(`${source}/src/platform/win32/shell/page_transport.js`, 'utf8');
const bridge = readFileSync(`${source}/config/scripts/bridge.js`, 'utf8');

// One document: its posted texts, `answer(text)` delivering a message from the native side, and
// `result(id, text)` the text the native side keeps for the call `id`, read once.
function documentWith({ postThrows = false } = {}) {
  const posted = [];
  const listeners = [];
  const results = new Map();
  const fetched = [];
  const webview = {
    postMessage(text) {
      if (postThrows) throw new Error('postMessage is off');
      posted.push(text);
    },
    addEventListener(type, listener) {
      if (type === 'message') listeners.push(listener);
    },
  };
  const fetch = async (address) => {
    fetched.push(address);
    const id = address.startsWith('http://ipc.localhost/') ? address.slice(21) : undefined;
    const text = results.get(id);
    results.delete(id);
    return text === undefined
      ? { ok: false, text: async () => 'Команда завершилась без ответа.' }
      : { ok: true, text: async () => text };
  };
  const window = { chrome: { webview } };
  const context = vm.createContext({ window, fetch });
  vm.runInContext(transport, context);
  vm.runInContext(bridge, context);
  const answer = (data) => listeners.forEach((listener) => listener({ data }));
  const result = (id, text) => results.set(id, text);
  return { window, posted, answer, result, fetched };
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

// The native side's reading of a posted text: id, command, arguments.
function split(text) {
  const [id, cmd] = text.split('\n', 2);
  return { id, cmd, args: text.slice(id.length + cmd.length + 2) };
}

test('a call goes out as id, command and JSON arguments, and its answer resolves it', async () => {
  const page = documentWith();
  const call = page.window.__WENDLE__.core.invoke('save_settings', { settings: { a: 'x\ny', z: 1 } });
  const sent = split(page.posted[0]);
  assert.equal(sent.cmd, 'save_settings');
  assert.equal(sent.args, '{"settings":{"a":"x\\ny","z":1}}');
  page.result(sent.id, '{"z":1,"a":"x\\ny"}');
  page.answer(`${sent.id}\nready\n`);
  assert.equal(JSON.stringify(await call), '{"z":1,"a":"x\\ny"}');
  assert.deepEqual(page.fetched, [`http://ipc.localhost/${sent.id}`]);
});

test('a result that is not there fails the call with the native side\'s sentence', async () => {
  const page = documentWith();
  const call = page.window.__KAVITEL_POST__({ cmd: 'snapshot', args: '{}' });
  page.answer(`${split(page.posted[0]).id}\nready\n`);
  await assert.rejects(call, (e) => e.message === 'Команда завершилась без ответа.');
});

test('a failed call rejects with the sentence, line breaks and all', async () => {
  const page = documentWith();
  const raw = page.window.__KAVITEL_POST__({ cmd: 'enqueue', args: '{}' });
  page.answer(`${split(page.posted[0]).id}\nerror\nПринтер не выбран.\nВыберите принтер.`);
  await assert.rejects(raw, (e) => e.constructor.name === 'Error' && e.message === 'Принтер не выбран.\nВыберите принтер.');
  const wrapped = page.window.__WENDLE__.core.invoke('enqueue');
  page.answer(`${split(page.posted[1]).id}\nerror\nПринтер не выбран.`);
  await assert.rejects(wrapped, (e) => e === 'Принтер не выбран.');
});

test('answers pair with their calls whatever the order, each settles once', async () => {
  const page = documentWith();
  const first = page.window.__KAVITEL_POST__({ cmd: 'snapshot', args: '{}' });
  const second = page.window.__KAVITEL_POST__({ cmd: 'printers', args: '{}' });
  const [one, two] = page.posted.map((text) => split(text).id);
  assert.notEqual(one, two);
  page.result(one, '{"version":"1"}');
  page.result(two, '["P1"]');
  page.answer(`${two}\nready\n`);
  page.answer(`${one}\nready\n`);
  page.answer(`${one}\nerror\nлишний ответ`);
  assert.equal(await first, '{"version":"1"}');
  assert.equal(await second, '["P1"]');
});

test('an answer meant for another document, or not an answer, settles nothing', async () => {
  const before = documentWith();
  before.window.__KAVITEL_POST__({ cmd: 'snapshot', args: '{}' });
  const page = documentWith();
  let settled = false;
  page.window.__KAVITEL_POST__({ cmd: 'snapshot', args: '{}' }).then(
    () => (settled = true),
    () => (settled = true),
  );
  const old = split(before.posted[0]).id;
  const own = split(page.posted[0]).id;
  assert.notEqual(old, own);
  page.result(own, '2');
  for (const data of [`${old}\nready\n`, `${own}`, { id: own }, `${own}x\nready\n`]) page.answer(data);
  await settle();
  assert.equal(settled, false);
  page.answer(`${own}\nready\n`);
  await settle();
  assert.equal(settled, true);
});

test('calls the native side must refuse go out refusable', () => {
  const page = documentWith();
  const post = page.window.__KAVITEL_POST__;
  post({ cmd: 'snapshot' });
  post({ cmd: 'snapshot\nexit_app', args: '{}' });
  post({ cmd: 7, args: '{}' });
  post({ cmd: 'snapshot', args: { not: 'text' } });
  post(undefined);
  assert.deepEqual(
    page.posted.map((text) => [split(text).cmd, split(text).args]),
    [['snapshot', '{}'], ['', '{}'], ['', '{}'], ['snapshot', ''], ['', '{}']],
  );
});

test('a post the web view refuses rejects the call', async () => {
  const page = documentWith({ postThrows: true });
  await assert.rejects(page.window.__KAVITEL_POST__({ cmd: 'snapshot', args: '{}' }), /postMessage is off/);
});

test('outside the web view there is no transport and the bridge says so', async () => {
  const window = {};
  const context = vm.createContext({ window });
  vm.runInContext(transport, context);
  vm.runInContext(bridge, context);
  assert.equal(window.__KAVITEL_POST__, undefined);
  await assert.rejects(window.__WENDLE__.core.invoke('snapshot'), (e) => e === 'Нет связи с программой.');
});
