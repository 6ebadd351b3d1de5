// The web view around the page in the real window: a page whose web process dies comes back with
// its old sessions closed; the page's content-security policy and the load filter under it keep
// every load to the program's own origin (its own blobs included); the window's last bounds are saved
// on a quick close.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { describe, test } from 'node:test';

import { alive, hasDisplay, launch, processName, sleep } from './harness.mjs';
import { ENTER, closeFromPage, typeInto, waitForText } from './terminal_page.mjs';

/** The content-security policy the page is sent with (null when none). */
function sentPolicy(app) {
  return app.executeAsync(
    `const done = arguments[0];
     fetch('/index.html').then((r) => done(r.headers.get('content-security-policy')), (e) => done('failed: ' + e));`,
  );
}

/** A loopback web server of another origin that remembers every request it gets. */
async function foreignOrigin() {
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push(req.url);
    if (req.url.endsWith('.js')) {
      res.writeHead(200, { 'content-type': 'text/javascript', 'access-control-allow-origin': '*' });
      res.end('window.__foreignRan = true;');
    } else if (req.url.endsWith('.png')) {
      // A 1x1 PNG.
      res.writeHead(200, { 'content-type': 'image/png', 'access-control-allow-origin': '*' });
      res.end(
        Buffer.from(
          'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==',
          'base64',
        ),
      );
    } else {
      res.writeHead(200, { 'content-type': 'text/plain', 'access-control-allow-origin': '*' });
      res.end('foreign');
    }
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    requests,
    stop: () => new Promise((r) => server.close(r)),
  };
}

/** Asks the page to load a script, an image, a style sheet and a fetch from `origin`; answers what happened to each. */
function tryForeignLoads(app, origin) {
  return app.executeAsync(
    `const [origin, done] = arguments;
     const violations = [];
     document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
     const element = (tag, attrs) => new Promise((resolve) => {
       const el = document.createElement(tag);
       el.onload = () => resolve('loaded');
       el.onerror = () => resolve('refused');
       Object.assign(el, attrs);
       document.head.appendChild(el);
       setTimeout(() => resolve('no answer'), 5000);
     });
     Promise.all([
       element('script', { src: origin + '/evil.js' }),
       element('img', { src: origin + '/pixel.png' }),
       element('link', { rel: 'stylesheet', href: origin + '/style.css' }),
       fetch(origin + '/data.txt').then(() => 'loaded', () => 'refused'),
     ]).then(([script, img, style, fetched]) =>
       setTimeout(() => done({ script, img, style, fetched, ran: window.__foreignRan === true, violations }), 200));`,
    [origin],
  );
}

describe('the web view around the page', { skip: !hasDisplay() && 'no display' }, () => {
  test('a web process that dies takes its sessions along, and the page comes back working', async (t) => {
    const folder = fs.mkdtempSync('/tmp/veltrona-crash-');
    const app = await launch();
    t.after(async () => {
      await app.close();
      fs.rmSync(folder, { recursive: true, force: true });
    });
    await waitForText(app, 'tab-0', 'Starting local shell PTY...');
    await typeInto(app, 'tab-0', `echo "before-""crash"${ENTER}`);
    await waitForText(app, 'tab-0', /^before-crash$/m);

    const pids = app.programPids();
    const program = pids.find((p) => processName(p)?.startsWith('veltrona'));
    const web = pids.filter((p) => processName(p)?.startsWith('WebKitWebProces'));
    assert.equal(web.length, 1, `one web process among ${pids.map((p) => `${p}:${processName(p)}`)}`);
    const shells = () => app.programPids().filter((p) => p !== program && !processName(p)?.startsWith('WebKit') && processName(p) !== null);
    const oldShells = shells();
    assert.ok(oldShells.length > 0, 'the first tab has a shell');

    process.kill(web[0], 'SIGKILL');

    // WebDriver gives up a session whose page died, so from here the window is driven as a user
    // would: the old page's shells end, the new page opens its first tab, and typing into it works.
    await app.waitFor(() => oldShells.every((p) => !alive(p) || processName(p) === null), {
      what: "the old page's shells to end",
    });
    await app.waitFor(() => shells().some((p) => !oldShells.includes(p)), { what: "the new page's first shell" });
    assert.ok(alive(program), 'the program lives on');

    const display = fs.readFileSync(`/proc/${program}/environ`, 'utf8').split('\0').find((e) => e.startsWith('DISPLAY='));
    const env = { ...process.env, DISPLAY: display.slice('DISPLAY='.length) };
    const xdotool = (...args) => execFileSync('xdotool', args, { env, encoding: 'utf8' }).trim();
    const marker = path.join(folder, 'typed-after-crash');
    await app.waitFor(
      () => {
        // The shell may still be starting: type again until the command has run.
        // Real (XTEST) input: a click into the terminal area of the window, which fills the
        // display's top left corner, then the keys.
        xdotool('mousemove', '500', '450', 'click', '1');
        xdotool('type', '--delay', '20', `touch ${marker}\n`);
        return fs.existsSync(marker);
      },
      { what: 'a command typed into the new first tab to run', interval: 1000 },
    );
  });

  test('the policy is sent with the page, foreign loads are refused, and the page still works', async (t) => {
    const foreign = await foreignOrigin();
    const app = await launch();
    t.after(async () => {
      await app.close();
      await foreign.stop();
    });
    const policy = await sentPolicy(app);
    assert.match(policy, /script-src 'self'/);
    assert.match(policy, /default-src 'none'/);
    assert.doesNotMatch(policy, /script-src[^;]*unsafe/);

    const r = await tryForeignLoads(app, foreign.origin);
    assert.deepEqual({ ...r, violations: undefined }, {
      script: 'refused', img: 'refused', style: 'refused', fetched: 'refused', ran: false, violations: undefined,
    });
    assert.ok(r.violations.length > 0, 'the policy reported what it refused');
    assert.deepEqual(foreign.requests, [], 'no request left the page');
    // Inline script is refused too.
    const inline = await app.execute(
      `const s = document.createElement('script'); s.textContent = 'window.__inlineRan = true';
       document.head.appendChild(s); return window.__inlineRan === true;`,
    );
    assert.equal(inline, false);

    // The page itself: Vue drew it, the terminal widget runs in its own styles, fonts are loaded.
    await waitForText(app, 'tab-0', 'Starting local shell PTY...');
    await typeInto(app, 'tab-0', `echo "still-""works"${ENTER}`);
    await waitForText(app, 'tab-0', /^still-works$/m);
    const page = await app.executeAsync(
      `const done = arguments[0];
       document.fonts.ready.then(() => {
         const screen = document.querySelector('.terminal-view.active .xterm-screen');
         done({
           fonts: document.fonts.status,
           terminalStyled: getComputedStyle(screen).position !== '' && screen.querySelector('canvas, .xterm-rows') !== null,
           styleElements: document.querySelectorAll('style').length,
         });
       });`,
    );
    assert.equal(page.fonts, 'loaded');
    assert.ok(page.terminalStyled);
    assert.ok(page.styleElements > 0, 'the terminal widget wrote its styles');

    // What the page holds itself stays readable: a File or Blob is read through a blob URL of its own
    // origin (an upload reads the chosen file so).
    const read = await app.executeAsync(
      `const done = arguments[0];
       const file = new File([new Uint8Array([1, 2, 250])], 'chosen.bin');
       const reader = new Promise((resolve, reject) => {
         const r = new FileReader();
         r.onload = () => resolve(r.result);
         r.onerror = () => reject(r.error);
         r.readAsArrayBuffer(file);
       });
       Promise.all([file.arrayBuffer(), reader])
         .then((bufs) => done(bufs.map((b) => [...new Uint8Array(b)])), (e) => done(String(e)));`,
    );
    assert.deepEqual(read, [[1, 2, 250], [1, 2, 250]]);
  });

  test('under the policy, the load filter alone refuses other origins', async (t) => {
    const foreign = await foreignOrigin();
    const app = await launch({ env: { VELTRONA_E2E_WITHOUT_CSP: '1' } });
    t.after(async () => {
      await app.close();
      await foreign.stop();
    });
    const policy = await sentPolicy(app);
    assert.equal(policy, null);
    const r = await tryForeignLoads(app, foreign.origin);
    assert.deepEqual(r, { script: 'refused', img: 'refused', style: 'refused', fetched: 'refused', ran: false, violations: [] });
    assert.deepEqual(foreign.requests, []);
  });

  test('a close right after a move still saves the final bounds', async (t) => {
    const app = await launch();
    t.after(() => app.close());
    await sleep(300);
    await app.setRect({ x: 100, y: 80, width: 900, height: 700 });
    await app.setRect({ x: 140, y: 120, width: 900, height: 700 });
    await closeFromPage(app, 20);
    const settings = JSON.parse(fs.readFileSync(path.join(app.dataDir, 'settings.json'), 'utf8'));
    assert.deepEqual(settings.windowBounds, { x: 140, y: 120, width: 900, height: 700 });
  });
});
