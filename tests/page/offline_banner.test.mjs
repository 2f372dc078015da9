// The offline banner script in Chromium, the engine of the Windows web view.
// The script text is read from the program's source, so these tests always
// exercise the bytes the program ships.

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import http from 'node:http';
import { after, before, describe, test } from 'node:test';
import { chromium } from 'playwright-core';

const HEADER = new URL('../../src/lib/offline_banner_script.h', import.meta.url);
const SCRIPT = readFileSync(HEADER, 'utf8').match(/R"js\(([\s\S]*?)\)js"/)[1];

const BAR_ID = 'tovane-offline-banner';
const BAR_TEXT = 'You are offline. Tovane will reconnect when your connection returns.';
const BAR_STYLE = 'position:fixed;left:0;right:0;bottom:0;z-index:2147483647;background:#8F6F31;color:#FBF8F3;'
  + 'font:600 13px system-ui,-apple-system,sans-serif;text-align:center;padding:9px 14px;'
  + 'box-shadow:0 -2px 10px rgba(0,0,0,.25);';

// Listeners that the page adds after the injected script: they run after the
// script's own listeners and record each event with the bars present then.
const RECORDER = `<script>
  window.seen = [];
  for (const type of ['offline', 'online', 'DOMContentLoaded'])
    addEventListener(type, () => seen.push(type + ':' + document.querySelectorAll('#${BAR_ID}').length));
</script>`;

// Everything after HOLD is sent only when the test releases the page.
const HOLD = '<!--hold-->';

const PAGES = {
  '/plain': `<!doctype html><html><head><meta charset="utf-8">${RECORDER}</head>
    <body><main><h1>Dashboard</h1><p>Figures</p></main></body></html>`,
  '/slow-body': `<!doctype html><html><head><meta charset="utf-8">${RECORDER}</head>${HOLD}
    <body><h1>Dashboard</h1></body></html>`,
  '/own-element': `<!doctype html><html><head><meta charset="utf-8">${RECORDER}</head>
    <body><section><div id="${BAR_ID}">the page's own</div></section><p>after it</p></body></html>`,
  // A page of its own fixed footer, to show the bar lies above page content.
  '/footer': `<!doctype html><html><head><meta charset="utf-8">${RECORDER}</head>
    <body><h1>Dashboard</h1>
    <footer style="position:fixed;left:0;right:0;bottom:0;height:80px;z-index:1000;background:#00f"></footer>
    </body></html>`,
};

const CHROMIUM_ARGS = [
  '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
  '--disable-sync', '--no-first-run', '--disable-quic',
];

let server;
let origin;
let browser;
const held = new Map();

// Holds back the part after HOLD of the next response for `path`.
function hold(path) {
  let release;
  held.set(path, new Promise((resolve) => { release = resolve; }));
  return release;
}

before(async () => {
  server = http.createServer(async (request, response) => {
    const page = PAGES[request.url];
    if (!page) {
      response.writeHead(404).end();
      return;
    }
    const [head, rest = ''] = page.split(HOLD);
    response.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
    response.write(head);
    await held.get(request.url);
    held.delete(request.url);
    response.end(rest);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS });
});

after(async () => {
  await browser?.close();
  server?.closeAllConnections();
  server?.close();
});

// A fresh page with the script registered as the program does: through the
// engine's own call, which runs the text as it is as a classic script at
// document creation (Playwright's init scripts are wrapped in a function).
// The same session switches the network off and on: offline emulation from a
// second session would not reach documents created while offline.
// The program restricts the script to the main frame while it runs in every
// frame here, so no page here has frames; close() checks that along with the
// absence of script errors.
async function openPage({ inject = true, viewport = { width: 1280, height: 800 } } = {}) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  const session = await context.newCDPSession(page);
  await session.send('Page.enable');
  await session.send('Network.enable');
  if (inject) await session.send('Page.addScriptToEvaluateOnNewDocument', { source: SCRIPT });

  const setOffline = (offline) => session.send('Network.emulateNetworkConditions',
    { offline, latency: 0, downloadThroughput: -1, uploadThroughput: -1 });

  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  const close = async () => {
    const frames = page.frames().length;
    await context.close();
    assert.equal(frames, 1, 'the page has no frames');
    assert.deepEqual(errors, [], 'no script errors in the page');
  };
  return { page, setOffline, close };
}

// Waits until the page has recorded `count` events, which the script's own
// listeners have handled before the recorder sees them.
function eventsSeen(page, count) {
  return page.waitForFunction((n) => window.seen?.length >= n, count);
}

function seen(page) {
  return page.evaluate(() => window.seen);
}

function bars(page) {
  return page.evaluate((id) => [...document.querySelectorAll(`#${id}`)].map((bar) => ({
    tag: bar.tagName,
    text: bar.textContent,
    lastInBody: bar.parentNode === document.body && bar === document.body.lastElementChild,
  })), BAR_ID);
}

function dispatch(page, type) {
  return page.evaluate((t) => window.dispatchEvent(new Event(t)), type);
}

const SHIPPED_BAR = { tag: 'DIV', text: BAR_TEXT, lastInBody: true };

describe('offline banner in Chromium', { timeout: 120_000 }, () => {
  test('appears once while offline and goes when the connection returns', async () => {
    const { page, setOffline, close } = await openPage();
    await page.goto(`${origin}/plain`);
    await eventsSeen(page, 1);
    assert.deepEqual(await bars(page), [], 'online load shows no bar');

    await setOffline(true);
    await eventsSeen(page, 2);
    assert.deepEqual(await bars(page), [SHIPPED_BAR]);

    await dispatch(page, 'offline');
    await dispatch(page, 'offline');
    assert.deepEqual(await bars(page), [SHIPPED_BAR], 'repeated offline events leave one bar');

    await setOffline(false);
    await eventsSeen(page, 5);
    assert.deepEqual(await bars(page), []);

    const body = await page.evaluate(() => document.body.innerHTML);
    await dispatch(page, 'online');
    assert.equal(await page.evaluate(() => document.body.innerHTML), body, 'online without a bar changes nothing');

    assert.deepEqual(await seen(page),
      ['DOMContentLoaded:0', 'offline:1', 'offline:1', 'offline:1', 'online:0', 'online:0']);
    await close();
  });

  test('a page loaded while offline shows the bar at DOMContentLoaded', async () => {
    const { page, setOffline, close } = await openPage();
    await setOffline(true);
    // The network is down, so the document comes from the interception layer;
    // it is created while offline and never sees an "offline" event.
    await page.route(`${origin}/plain`, (route) => route.fulfill({ contentType: 'text/html', body: PAGES['/plain'] }));
    await page.goto(`${origin}/plain`);
    await eventsSeen(page, 1);
    assert.deepEqual(await seen(page), ['DOMContentLoaded:1']);
    assert.deepEqual(await bars(page), [SHIPPED_BAR]);
    await close();
  });

  for (const { name, onlineAgain, events, barAtLoad } of [
    { name: 'still offline at DOMContentLoaded: the bar appears then',
      onlineAgain: false, events: ['offline:0', 'DOMContentLoaded:1'], barAtLoad: true },
    { name: 'online again before DOMContentLoaded: no bar',
      onlineAgain: true, events: ['offline:0', 'online:0', 'DOMContentLoaded:0'], barAtLoad: false },
  ]) {
    test(`an "offline" event before the body exists shows nothing; ${name}`, async () => {
      const { page, setOffline, close } = await openPage();
      const release = hold('/slow-body');
      const loaded = page.goto(`${origin}/slow-body`);
      await page.waitForFunction(() => Array.isArray(window.seen));

      await setOffline(true);
      await eventsSeen(page, 1);
      assert.deepEqual(await page.evaluate(() => [document.body, document.documentElement.childElementCount]),
        [null, 1], 'the event came while only the head existed');
      if (onlineAgain) {
        await setOffline(false);
        await eventsSeen(page, 2);
      }

      release();
      await loaded;
      await eventsSeen(page, events.length);
      assert.deepEqual(await seen(page), events);
      assert.deepEqual(await bars(page), barAtLoad ? [SHIPPED_BAR] : []);
      await close();
    });
  }

  test('a page element with the id stands in for the bar and is removed when online', async () => {
    const { page, setOffline, close } = await openPage();
    await page.goto(`${origin}/own-element`);
    await setOffline(true);
    await eventsSeen(page, 2);
    assert.deepEqual(await bars(page), [{ tag: 'DIV', text: "the page's own", lastInBody: false }]);

    await setOffline(false);
    await eventsSeen(page, 3);
    assert.deepEqual(await bars(page), []);
    assert.equal(await page.evaluate(() => document.body.textContent.trim()), 'after it');
    await close();
  });

  test('a replaced body takes the bar with it; the next "offline" brings it back', async () => {
    const { page, setOffline, close } = await openPage();
    await page.goto(`${origin}/plain`);
    await setOffline(true);
    await eventsSeen(page, 2);

    const oldBodyKeepsBar = await page.evaluate((id) => {
      window.oldBody = document.body;
      document.body = document.createElement('body');
      document.body.append('new content');
      return oldBody.lastElementChild.id === id;
    }, BAR_ID);
    assert.ok(oldBodyKeepsBar);
    assert.deepEqual(await bars(page), []);

    await setOffline(false);
    await setOffline(true);
    await eventsSeen(page, 4);
    assert.deepEqual(await bars(page), [SHIPPED_BAR]);
    await close();
  });

  test('adds no global names', async () => {
    const names = [];
    for (const inject of [false, true]) {
      const { page, setOffline, close } = await openPage({ inject });
      await page.goto(`${origin}/plain`);
      await setOffline(true);
      await eventsSeen(page, 2);
      await setOffline(false);
      await eventsSeen(page, 3);
      names.push(await page.evaluate(() => Object.getOwnPropertyNames(window).sort()));
      // A top-level let, const or class would make a second run a redeclaration error.
      if (inject) await page.addScriptTag({ content: SCRIPT });
      await close();
    }
    assert.ok(names[1].includes('seen'), 'the page\'s own global is visible');
    assert.deepEqual(names[1], names[0]);
  });

  for (const viewport of [{ width: 1280, height: 800 }, { width: 960, height: 600 }]) {
    test(`spans the bottom edge above the page at ${viewport.width}x${viewport.height}`, async () => {
      const { page, setOffline, close } = await openPage({ viewport });
      await page.goto(`${origin}/footer`);
      await setOffline(true);
      await eventsSeen(page, 2);
      const bar = await page.evaluate((id) => {
        const element = document.getElementById(id);
        const box = element.getBoundingClientRect();
        const style = getComputedStyle(element);
        const hit = document.elementFromPoint(innerWidth / 2, innerHeight - 1);
        return {
          styleAttribute: element.getAttribute('style'),
          left: box.left, right: box.right, bottom: box.bottom,
          viewport: [innerWidth, innerHeight],
          zIndex: style.zIndex, background: style.backgroundColor, color: style.color,
          onTop: element.contains(hit),
        };
      }, BAR_ID);
      assert.deepEqual(bar, {
        styleAttribute: BAR_STYLE,
        left: 0, right: viewport.width, bottom: viewport.height,
        viewport: [viewport.width, viewport.height],
        zIndex: '2147483647', background: 'rgb(143, 111, 49)', color: 'rgb(251, 248, 243)',
        onTop: true,
      });
      await close();
    });
  }
});
