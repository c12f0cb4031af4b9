// The shelf assistant in the running program, reached as the extension reaches it: pairing
// through the native host's route with the secret the program wrote, page snapshots posted to
// the bridge, the page voice's hand-out and report, and the status the extension reads. The
// program's system voice is a recorder (KAVITEL_E2E_SPOKEN). Run under xvfb-run,
// dbus-run-session and a network namespace of its own.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

const PROGRAM = process.env.KAVITEL_PROGRAM;
const EXTENSION_ID = process.env.KAVITEL_EXTENSION_ID;
const NEW_ITEM = 'Новый товар на Ozon Полке. Подготовьте его к отправке.';
const URGENT_4 = 'Внимание. Товар на Ozon Полке ещё не обработан. Осталось 4 минуты. ' +
  'Подготовьте товар к отправке, чтобы избежать просрочки.';
const OZON_SILENT = 'Голос Ozon сейчас недоступен. Используем голос Windows.';

// Only a guard against a hang: on a loaded machine the program may take long to start.
async function until(what, check, ms = 120000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error('gave up waiting for ' + what);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// One request to the bridge; answers {status, body} with the body parsed, or null when the
// bridge is not listening yet.
function call(method, target, { token, secret, body } = {}) {
  const headers = { 'X-Kavitel-Client': EXTENSION_ID };
  if (token) headers.Authorization = 'Bearer ' + token;
  if (secret) headers['X-Kavitel-Native'] = secret;
  const data = body === undefined ? undefined : Buffer.from(JSON.stringify(body));
  if (data) Object.assign(headers, { 'Content-Type': 'application/json', 'Content-Length': data.length });
  return new Promise((resolve) => {
    const request = http.request({ host: '127.0.0.1', port: 27391, path: target, method, headers }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => resolve({
        status: response.statusCode, body: JSON.parse(Buffer.concat(chunks).toString('utf8')),
      }));
    });
    request.on('error', () => resolve(null));
    request.end(data);
  });
}

const runs = [];
afterEach(async (context) => {
  for (const run of runs.splice(0)) {
    if (run.child.exitCode === null) {
      const ended = new Promise((resolve) => run.child.once('exit', resolve));
      run.child.kill('SIGTERM');
      await ended;
    }
    if (context.passed === false) process.stderr.write(fs.readFileSync(run.log, 'utf8'));
    fs.rmSync(run.work, { recursive: true, force: true });
  }
});

// Starts the program in the background on a data folder of its own with these shelf settings,
// and waits until its bridge answers.
async function start(polkaSettings) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'kavitel-polka-'));
  const data = path.join(work, 'data');
  fs.mkdirSync(data);
  fs.writeFileSync(path.join(data, 'polka-settings.json'), JSON.stringify(polkaSettings, null, 2));
  const env = { ...process.env, KAVITEL_E2E_SPOKEN: path.join(work, 'spoken.txt') };
  for (const [name, folder] of [['HOME', 'home'], ['LOCALAPPDATA', 'local'], ['XDG_CONFIG_HOME', 'config'],
    ['XDG_DATA_HOME', 'share'], ['XDG_CACHE_HOME', 'cache'], ['XDG_RUNTIME_DIR', 'runtime']]) {
    env[name] = path.join(work, folder);
    fs.mkdirSync(env[name], { mode: 0o700 });
  }
  const log = path.join(work, 'program.log');
  const output = fs.openSync(log, 'w');
  const child = spawn(PROGRAM, ['--data-dir', data, '--background'], { env, stdio: ['ignore', output, output] });
  fs.closeSync(output);
  const run = { child, work, log, data, spoken: env.KAVITEL_E2E_SPOKEN };
  runs.push(run);
  await until('the bridge', async () => {
    if (child.exitCode !== null) throw new Error('the program ended with ' + child.exitCode);
    return (await call('GET', '/v1/health'))?.status === 200;
  });
  return run;
}

// Pairs as the native host does, with the secret of "native-auth.json"; gives the bearer token.
async function pair(run) {
  const secret = JSON.parse(fs.readFileSync(path.join(run.data, 'native-auth.json'), 'utf8'));
  const answer = await call('POST', '/v1/native-pair', { secret, body: { name: 'Кавител · браузер' } });
  assert.equal(answer.status, 200, JSON.stringify(answer.body));
  return answer.body.token;
}

// The Ozon shelf page as the watch tab reads it: waiting orders on their shelves, each
// [id, name, seconds left].
function snapshot(...orders) {
  return {
    ready: true, pvz: 'ПВЗ Ленина 1', totalRows: orders.length, pendingRows: orders.length,
    items: orders.map(([id, name, remainingSeconds]) => ({
      id, status: 'Не выполнено', name, shelf: 'Ozon Полка-3', remainingSeconds,
    })),
  };
}

const spokenLines = (run) =>
  (fs.existsSync(run.spoken) ? fs.readFileSync(run.spoken, 'utf8') : '').split('\n').filter(Boolean);

test('with the Windows voice each order is announced once by the system voice', async () => {
  const run = await start({ voice_source: 'windows' });
  const token = await pair(run);
  const kettle = ['o-1', 'Чайник', 3600];
  const first = await call('POST', '/v1/polka/snapshot', { token, body: snapshot(kettle) });
  assert.deepEqual(first, { status: 200, body: { accepted: true } });
  await until('the first announcement', () => spokenLines(run).length >= 1);
  assert.deepEqual(spokenLines(run), [NEW_ITEM]);
  assert.equal((await call('POST', '/v1/polka/voice/next', { token, body: {} })).body.voice, null);

  // A second order on the next reading, 239 s left (4 minutes while the watcher takes under a
  // minute): its urgent alert covers it alone.
  await call('POST', '/v1/polka/snapshot', { token, body: snapshot(kettle, ['o-2', 'Лампа', 239]) });
  await until('the second announcement', () => spokenLines(run).length >= 2);
  assert.deepEqual(spokenLines(run), [NEW_ITEM, URGENT_4]);
  const status = (await call('GET', '/v1/polka', { token })).body;
  assert.equal(status.active_count, 2);
  assert.equal(status.latest_alert.title, 'Срочно: Ozon Полка');
  assert.equal(status.latest_alert.message, 'Товаров: 1. ' + URGENT_4);
  assert.equal(status.voice_error, '');
});

test('with the Ozon voice the page is handed the prompt, and its failure falls back to the system voice', async () => {
  const run = await start({ voice_source: 'ozon' });
  const token = await pair(run);
  const accepted = await call('POST', '/v1/polka/snapshot', { token, body: snapshot(['o-1', 'Чайник', 3600]) });
  assert.deepEqual(accepted, { status: 200, body: { accepted: true } });

  const prompt = await until('the prompt', async () =>
    (await call('POST', '/v1/polka/voice/next', { token, body: {} })).body.voice);
  assert.equal(prompt.text, NEW_ITEM);
  assert.match(prompt.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  assert.deepEqual(spokenLines(run), []);

  const reported = await call('POST', '/v1/polka/voice/result', { token, body: { id: prompt.id, ok: false } });
  assert.deepEqual(reported, { status: 200, body: { accepted: true } });
  await until('the system voice', () => spokenLines(run).length >= 1);
  assert.deepEqual(spokenLines(run), [NEW_ITEM]);

  const status = (await call('GET', '/v1/polka', { token })).body;
  assert.equal(status.latest_alert.title, 'Новый товар на Ozon Полке');
  assert.equal(status.latest_alert.message, 'Товаров: 1. ' + NEW_ITEM);
  assert.equal(status.latest_alert.speech, NEW_ITEM);
  assert.equal(status.latest_alert.urgent, false);
  assert.equal(status.voice_error, OZON_SILENT);
  assert.deepEqual(status.items.map((item) => [item.name, item.shelf, item.overdue]),
    [['Чайник', 'Ozon Полка-3', false]]);
});
