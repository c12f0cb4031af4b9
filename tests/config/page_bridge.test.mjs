// The page bridge script in a bare context with a stand-in for the shell's transport.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const scripts = `${process.env.KV_SOURCE_DIR}/config/scripts`;
const bridge = readFileSync(`${scripts}/bridge.js`, 'utf8');
const updater = readFileSync(`${scripts}/updater.js`, 'utf8');

// A window whose handler answers with `reply(message)`; the posted messages are kept.
function page(reply) {
  const posted = [];
  const window = {};
  if (reply) {
    window.__KAVITEL_POST__ = (m) => (posted.push(m), reply(m));
  }
  const context = vm.createContext({ window });
  vm.runInContext(bridge, context);
  vm.runInContext(updater, context);
  return { wendle: window.__WENDLE__, posted };
}

test('invoke posts the command and its arguments as JSON text and parses the reply', async () => {
  const { wendle, posted } = page(async (m) => JSON.stringify({ echoed: JSON.parse(m.args).n, z: 1, a: 2 }));
  const answer = await wendle.core.invoke('snapshot', { n: 5 });
  assert.equal(JSON.stringify(answer), '{"echoed":5,"z":1,"a":2}');
  await wendle.core.invoke('printers');
  assert.deepEqual(JSON.parse(JSON.stringify(posted)), [
    { cmd: 'snapshot', args: '{"n":5}' },
    { cmd: 'printers', args: '{}' },
  ]);
});

test('an answer that is not JSON rejects', async () => {
  const { wendle } = page(async () => '{oops');
  await assert.rejects(wendle.core.invoke('snapshot'), (e) => e === 'Команда дала неверный ответ.');
});

test('a failed call rejects with the plain sentence', async () => {
  const { wendle } = page(async () => { throw new Error('Принтер не выбран.'); });
  await assert.rejects(wendle.core.invoke('enqueue'), (e) => e === 'Принтер не выбран.');
  const thrower = page(() => { throw new Error('DataCloneError'); });
  await assert.rejects(thrower.wendle.core.invoke('enqueue', {}), (e) => e === 'DataCloneError');
});

test('without the transport every call rejects', async () => {
  const { wendle } = page(null);
  await assert.rejects(wendle.core.invoke('snapshot'), (e) => e === 'Нет связи с программой.');
});

test('the updater addition calls the updater commands', async () => {
  const { wendle, posted } = page(async (m) =>
    JSON.stringify(m.cmd === 'plugin:updater|check' ? { rid: 3, version: '0.7.0' } : null));
  const update = await wendle.updater.check();
  assert.equal(update.version, '0.7.0');
  await update.downloadAndInstall();
  assert.deepEqual(posted.map((m) => [m.cmd, JSON.parse(m.args).rid]), [
    ['plugin:updater|check', undefined],
    ['plugin:updater|download_and_install', 3],
  ]);
  const none = page(async () => 'null');
  assert.equal(await none.wendle.updater.check(), null);
});
