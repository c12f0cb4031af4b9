// The Windows window's context menu script (src/platform/win32/shell/context_menu.js) in a bare
// context: the browser's own menu stays for the fields the operator types in and is held back
// everywhere else.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const source = process.env.KV_SOURCE_DIR;
const script = readFileSync(`${source}/src/platform/win32/shell/context_menu.js`, 'utf8');

// A document with the script; `menu(target)` tells whether the browser's menu opens on it.
function page() {
  const listeners = [];
  const window = {
    addEventListener(type, listener, capture) {
      if (type === 'contextmenu' && capture === true) listeners.push(listener);
    },
  };
  vm.runInContext(script, vm.createContext({ window }));
  return (target) => {
    let held = false;
    const event = { target, preventDefault() { held = true; } };
    listeners.forEach((listener) => listener(event));
    return !held;
  };
}

test('the menu opens in text fields and nowhere else', () => {
  const menu = page();
  const cases = [
    [{ tagName: 'INPUT', type: 'text' }, true],
    [{ tagName: 'INPUT', type: 'number' }, true],
    [{ tagName: 'input', type: 'Search' }, true],
    [{ tagName: 'INPUT', type: 'password' }, true],
    [{ tagName: 'TEXTAREA' }, true],
    [{ tagName: 'DIV', isContentEditable: true }, true],
    [{ tagName: 'INPUT', type: 'text', disabled: true }, false],
    [{ tagName: 'TEXTAREA', disabled: true }, false],
    [{ tagName: 'INPUT', type: 'checkbox' }, false],
    [{ tagName: 'INPUT', type: 'file' }, false],
    [{ tagName: 'BUTTON' }, false],
    [{ tagName: 'IMG' }, false],
    [{ tagName: 'BODY' }, false],
    [null, false],
  ];
  for (const [target, opens] of cases) {
    assert.equal(menu(target), opens, JSON.stringify(target));
  }
});
