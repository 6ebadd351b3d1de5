// The main window reopens where it was left.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { hasDisplay, launch, makeProfile, sleep } from './harness.mjs';

const readBounds = (app) => {
  try {
    return JSON.parse(fs.readFileSync(path.join(app.dataDir, 'settings.json'), 'utf8')).windowBounds;
  } catch {
    return undefined;
  }
};

describe('window bounds', { skip: !hasDisplay() && 'no display' }, () => {
  test('the window reopens where it was moved to', async (t) => {
    let app = await launch();
    t.after(() => app.close());
    // First run: nothing saved; the first move writes the bounds.
    await app.setRect({ x: 310, y: 220 });
    const saved = await app.waitFor(() => {
      const b = readBounds(app);
      return b && b.x === 310 && b.y === 220 && b;
    }, { what: 'bounds in settings.json' });
    assert.deepEqual(saved, { x: 310, y: 220, width: 1000, height: 800 });

    app = await app.restart();
    const rect = await app.rect();
    assert.deepEqual([rect.x, rect.y, rect.width, rect.height], [310, 220, 1000, 800]);
  });

  test('saved bounds off the screen are fitted into the work area', async (t) => {
    const profile = makeProfile();
    const dir = path.join(profile.dataHome, 'com.veltrona.desktop');
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(
      path.join(dir, 'settings.json'),
      JSON.stringify({ fontSize: 17, windowBounds: { x: 1800, y: 900, width: 800, height: 100 } }),
    );
    const app = await launch({ profile });
    t.after(async () => {
      await app.close();
      fs.rmSync(profile.root, { recursive: true, force: true });
    });
    // The virtual screen is 1920 x 1080 with no panels.
    await app.waitFor(async () => {
      const r = await app.rect();
      return r.x === 1120 && r.y === 880 && r.width === 800 && r.height === 200;
    }, { what: 'the fitted bounds' });
    // The restore alone writes nothing.
    await sleep(400);
    const stored = JSON.parse(fs.readFileSync(path.join(dir, 'settings.json'), 'utf8'));
    assert.deepEqual(stored.windowBounds, { x: 1800, y: 900, width: 800, height: 100 });
  });
});
