import { describe, expect, it, vi } from 'vitest';
import { flushPromises, type VueWrapper } from '@vue/test-utils';
import type { FakeBackend } from '../test/fakeBackend';
import { componentHarness } from '../test/componentHarness';
import { MAX_UPLOAD_BYTES, NOT_READY_TEXT, type RemoteDirListing } from '../lib/remoteFiles';
import RemoteFileManager from './RemoteFileManager.vue';

let backend: FakeBackend;

const file = (name: string, size: number, dir = '/home/me') => ({
  name,
  path: `${dir}/${name}`,
  kind: 'file',
  isDir: false,
  size,
  modifiedAt: 1700000000,
  permissions: 'rw-r--r--',
});
const folder = (name: string, dir = '/home/me') => ({ ...file(name, 4096, dir), kind: 'directory', isDir: true, permissions: 'rwxr-xr-x' });

const HOME: RemoteDirListing = {
  path: '/home/me',
  parent: '/home',
  entries: [folder('src'), file('notes.txt', 1536), { ...file('link', 0), kind: 'symlink' }],
};
const SRC: RemoteDirListing = { path: '/home/me/src', parent: '/home/me', entries: [file('main.c', 10, '/home/me/src')] };

function listings(path: unknown) {
  if (path === null || path === '/home/me') return HOME;
  if (path === '/home/me/src') return SRC;
  if (path === '/') return { path: '/', parent: null, entries: [] };
  if (path === '/home') return { path: '/home', parent: '/', entries: [folder('me', '/home')] };
  throw `No such file: ${String(path)}`;
}

const harness = componentHarness((b) => {
  backend = b;
  backend.on('ssh_list_remote_dir', (a) => listings(a.path));
});

const open = (sessionId = 'tab-4') =>
  harness.open(RemoteFileManager, {
    props: { sessionId, sshConfig: { host: 'db1', port: 2222, user: 'me', autoReconnect: false, reconnectType: 'manual' } },
  });

function row(w: VueWrapper<any>, name: string) {
  const r = w.findAll('.rfm-row').find((x) => x.find('.rfm-entry-name').text() === name);
  if (!r) throw new Error(`no row ${name}`);
  return r;
}

function disabled(w: VueWrapper<any>, sel: string) {
  return w.find(sel).attributes('disabled') !== undefined;
}

async function choose(w: VueWrapper<any>, files: File[]) {
  const chooser = w.find('.upload-chooser');
  Object.defineProperty(chooser.element, 'files', { value: files, configurable: true });
  await chooser.trigger('change');
  await flushPromises();
}

describe('browsing', () => {
  it('listens for progress, then lists the starting folder the back end chooses', async () => {
    const w = await open();
    expect(backend.log.filter((l) => l.includes('progress') || l.includes('list_remote'))).toEqual([
      'listen:ssh-transfer-progress',
      'invoke:ssh_list_remote_dir',
    ]);
    expect(backend.callsOf('ssh_list_remote_dir')).toEqual([{ id: 'tab-4', path: null }]);
    expect(w.find('.rfm-target').text()).toBe('me@db1:2222');
    expect(w.findAll('.rfm-icon').map((i) => i.text())).toEqual(['📁', '📄', '🔗']);
    expect(row(w, 'notes.txt').find('.rfm-size').text()).toBe('1.5 KB');
    expect(row(w, 'src').find('.rfm-size').text()).toBe('-');
    expect(w.findAll('.crumb').map((c) => c.text())).toEqual(['/', 'home', 'me']);
  });

  it('while the tab still connects, the listing error reads as "still being established"', async () => {
    backend.on('ssh_list_remote_dir', () => {
      throw 'SSH session is not ready yet';
    });
    const w = await open();
    expect(w.find('.rfm-error').text()).toBe(NOT_READY_TEXT);
    expect(w.find('.rfm-note').text()).toBe('No files in this directory.');
    backend.on('ssh_list_remote_dir', (a) => listings(a.path));
    await w.find('.refresh').trigger('click');
    await flushPromises();
    expect(w.find('.rfm-error').exists()).toBe(false);
    expect(w.findAll('.rfm-row')).toHaveLength(3);
  });

  it('selects, opens folders on double-click, goes up and follows the breadcrumb', async () => {
    const w = await open();
    expect(disabled(w, '.download')).toBe(true);
    await row(w, 'notes.txt').trigger('click');
    expect(row(w, 'notes.txt').classes()).toContain('selected');
    expect(disabled(w, '.download')).toBe(false);
    await row(w, 'notes.txt').trigger('click');
    expect(disabled(w, '.delete')).toBe(true);
    await row(w, 'notes.txt').trigger('dblclick');
    await row(w, 'src').trigger('dblclick');
    await flushPromises();
    expect(w.findAll('.rfm-entry-name').map((e) => e.text())).toEqual(['main.c']);
    await w.find('.go-up').trigger('click');
    await flushPromises();
    expect(w.findAll('.crumb').map((c) => c.text())).toEqual(['/', 'home', 'me']);
    await w.findAll('.crumb')[0].trigger('click');
    await flushPromises();
    expect(disabled(w, '.go-up')).toBe(true);
    expect(backend.callsOf('ssh_list_remote_dir').map((a) => a.path)).toEqual([null, '/home/me/src', '/home/me', '/']);
  });

  it('a listing that no longer holds the selected entry clears the selection', async () => {
    const w = await open();
    await row(w, 'notes.txt').trigger('click');
    backend.on('ssh_list_remote_dir', () => ({ ...HOME, entries: [folder('src')] }));
    await w.find('.refresh').trigger('click');
    await flushPromises();
    expect(disabled(w, '.download')).toBe(true);
    expect(disabled(w, '.delete')).toBe(true);
  });
});

describe('folders and deletion', () => {
  it('creates the folder named in the prompt, as typed, and lists again', async () => {
    const prompt = vi.spyOn(window, 'prompt').mockReturnValue(' new dir');
    const w = await open();
    await w.find('.new-folder').trigger('click');
    await flushPromises();
    expect(prompt).toHaveBeenCalledWith('New Folder Name', 'new-folder');
    expect(backend.callsOf('ssh_create_remote_dir')).toEqual([{ id: 'tab-4', parentPath: '/home/me', name: ' new dir' }]);
    expect(w.find('.rfm-success').text()).toBe('Created folder  new dir');
    expect(backend.callsOf('ssh_list_remote_dir')).toHaveLength(2);
    prompt.mockReturnValue(null);
    await w.find('.new-folder').trigger('click');
    expect(backend.callsOf('ssh_create_remote_dir')).toHaveLength(1);
  });

  it('asks before deleting and names the kind; a failure shows the error', async () => {
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(false);
    const w = await open();
    await row(w, 'src').trigger('click');
    await w.find('.delete').trigger('click');
    expect(confirm).toHaveBeenCalledWith('Are you sure you want to delete the folder "src"?');
    expect(backend.callsOf('ssh_remove_remote_entry')).toEqual([]);
    confirm.mockReturnValue(true);
    await w.find('.delete').trigger('click');
    await flushPromises();
    expect(backend.callsOf('ssh_remove_remote_entry')).toEqual([{ id: 'tab-4', path: '/home/me/src', isDir: true }]);
    expect(w.find('.rfm-success').text()).toBe('Deleted src');
    backend.on('ssh_remove_remote_entry', () => {
      throw 'Permission denied';
    });
    await row(w, 'notes.txt').trigger('click');
    await w.find('.delete').trigger('click');
    await flushPromises();
    expect(confirm).toHaveBeenLastCalledWith('Are you sure you want to delete the file "notes.txt"?');
    expect(w.find('.rfm-error').text()).toBe('Permission denied');
    expect(w.find('.rfm-success').exists()).toBe(false);
  });
});

describe('transfers', () => {
  it('a download shows its card at once, follows only its own tab\'s progress, and reports the local path', async () => {
    let finish!: (v: string) => void;
    backend.on('ssh_download_file', () => new Promise<string>((r) => (finish = r)));
    const w = await open();
    await row(w, 'notes.txt').trigger('click');
    await w.find('.mode-scp').trigger('click');
    await w.find('.download').trigger('click');
    expect(backend.callsOf('ssh_download_file')).toEqual([
      { id: 'tab-4', remotePath: '/home/me/notes.txt', localDir: '~/Veltrona/downloads', expectedSize: 1536, mode: 'scp' },
    ]);
    expect(w.find('.transfer-title').text()).toBe('Downloading');
    expect(w.find('.transfer-bytes').text()).toBe('0 B / 1.5 KB');
    expect(disabled(w, '.mode-sftp')).toBe(true);
    const progress = { direction: 'download', status: 'progress', mode: 'scp', fileName: 'notes.txt', remotePath: '/home/me/notes.txt',
      localPath: '/root/Veltrona/downloads/notes.txt', transferredBytes: 768, totalBytes: 1536 };
    backend.emit('ssh-transfer-progress', { ...progress, id: 'tab-9', transferredBytes: 1 });
    await flushPromises();
    expect(w.find('.transfer-figure').text()).toBe('0%');
    backend.emit('ssh-transfer-progress', { ...progress, id: 'tab-4' });
    await flushPromises();
    expect(w.find('.transfer-figure').text()).toBe('50%');
    backend.emit('ssh-transfer-progress', { ...progress, id: 'tab-4', status: 'completed', transferredBytes: 1536 });
    finish('/root/Veltrona/downloads/notes.txt');
    await flushPromises();
    expect(w.find('.transfer-title').text()).toBe('Download Completed');
    expect(w.find('.rfm-success').text()).toBe('Downloaded to /root/Veltrona/downloads/notes.txt');
    expect(disabled(w, '.mode-sftp')).toBe(false);
  });

  it('an emptied download folder lets the back end choose; a failure turns the card red', async () => {
    backend.on('ssh_download_file', () => {
      throw 'Invalid remote path: x';
    });
    const w = await open();
    await w.find('.download-folder').setValue('');
    await row(w, 'link').trigger('click');
    await w.find('.download').trigger('click');
    await flushPromises();
    expect(backend.callsOf('ssh_download_file')[0]).toMatchObject({ localDir: null, expectedSize: 0 });
    expect(w.find('.transfer-card').classes()).toContain('failed');
    expect(w.find('.transfer-title').text()).toBe('Download Failed');
    expect(w.find('.transfer-message').text()).toBe('Invalid remote path: x');
    expect(w.find('.rfm-error').text()).toBe('Invalid remote path: x');
  });

  it('uploads the chosen files one after another with their bytes, then lists again', async () => {
    const order: string[] = [];
    backend.on('ssh_upload_file', (a) => {
      order.push(a.fileName as string);
      return null;
    });
    const w = await open();
    await choose(w, [new File([new Uint8Array([0, 1, 255])], 'a.bin'), new File(['hi'], 'b.txt')]);
    const calls = backend.callsOf('ssh_upload_file');
    expect(calls).toEqual([
      { id: 'tab-4', remoteDir: '/home/me', fileName: 'a.bin', data: [0, 1, 255], mode: 'sftp' },
      { id: 'tab-4', remoteDir: '/home/me', fileName: 'b.txt', data: [104, 105], mode: 'sftp' },
    ]);
    expect(order).toEqual(['a.bin', 'b.txt']);
    expect(w.find('.rfm-success').text()).toBe('Uploaded 2 file(s) to /home/me');
    expect(w.find('.transfer-subtitle').text()).toBe('SFTP · b.txt');
    expect(backend.callsOf('ssh_list_remote_dir')).toHaveLength(2);
    expect((w.find('.upload-chooser').element as HTMLInputElement).value).toBe('');
  });

  it('the first failed upload ends the run: nothing is sent for the next file', async () => {
    backend.on('ssh_upload_file', () => {
      throw 'Failed to write remote file';
    });
    const w = await open();
    await choose(w, [new File(['x'], 'one'), new File(['y'], 'two')]);
    expect(backend.callsOf('ssh_upload_file').map((c) => c.fileName)).toEqual(['one']);
    expect(w.find('.transfer-title').text()).toBe('Upload Failed');
    expect(w.find('.transfer-path-value').text()).toBe('one');
    expect(disabled(w, '.upload')).toBe(false);
  });

  it('refuses a file too large to send before reading any file', async () => {
    const w = await open();
    const small = new File(['x'], 'small');
    const big = new File(['y'], 'disk.img');
    Object.defineProperty(big, 'size', { value: MAX_UPLOAD_BYTES + 1 });
    const readSmall = vi.spyOn(small, 'arrayBuffer');
    const readBig = vi.spyOn(big, 'arrayBuffer');
    await choose(w, [small, big]);
    expect(readSmall).not.toHaveBeenCalled();
    expect(readBig).not.toHaveBeenCalled();
    expect(backend.callsOf('ssh_upload_file')).toEqual([]);
    expect(w.find('.rfm-error').text()).toContain('disk.img');
    expect(w.find('.rfm-error').text()).toContain('256 MB');
  });
});

it('another session id starts over from the starting folder; unmounting stops listening', async () => {
  const w = await open();
  await row(w, 'notes.txt').trigger('click');
  await w.setProps({ sessionId: 'tab-7' });
  await flushPromises();
  expect(backend.callsOf('ssh_list_remote_dir').at(-1)).toEqual({ id: 'tab-7', path: null });
  expect(disabled(w, '.download')).toBe(true);
  harness.unmount();
  expect(backend.listenerCount('ssh-transfer-progress')).toBe(0);
});
