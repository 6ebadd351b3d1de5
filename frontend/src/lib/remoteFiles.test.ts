import { describe, expect, it } from 'vitest';
import {
  NOT_READY_TEXT,
  breadcrumbs,
  formatBytes,
  formatModified,
  friendlyRemoteError,
  joinRemotePath,
  transferCard,
  type ShownTransfer,
} from './remoteFiles';

describe('formatBytes', () => {
  it.each<[number | undefined, string]>([
    [0, '0 B'],
    [undefined, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [10240, '10 KB'],
    [5 * 1024 * 1024, '5.0 MB'],
    [1024 ** 5, '1024 TB'],
  ])('%j is %s', (n, text) => {
    expect(formatBytes(n)).toBe(text);
  });
});

describe('remote paths', () => {
  it.each([
    ['/', '/notes.txt/', '/notes.txt'],
    ['/home/me//', 'a.txt', '/home/me/a.txt'],
    ['.', 'x', './x'],
    ['/srv', '//deep/', '/srv/deep'],
  ])('join %j and %j is %j', (folder, name, path) => {
    expect(joinRemotePath(folder, name)).toBe(path);
  });

  it.each<[string, [string, string][]]>([
    ['', []],
    ['/', [['/', '/']]],
    ['/home/me', [['/', '/'], ['home', '/home'], ['me', '/home/me']]],
    ['/var//log/', [['/', '/'], ['var', '/var'], ['log', '/var/log']]],
  ])('breadcrumb of %j', (path, crumbs) => {
    expect(breadcrumbs(path).map((c) => [c.label, c.target])).toEqual(crumbs);
  });
});

describe('friendlyRemoteError', () => {
  it.each<[unknown, string]>([
    ['SSH session is not ready yet', NOT_READY_TEXT],
    ['Session NOT READY', NOT_READY_TEXT],
    ['Not Ready', NOT_READY_TEXT],
    ['Permission denied', 'Permission denied'],
    [new Error('No such file'), 'No such file'],
    ['notready', 'notready'],
  ])('%j reads %j', (error, text) => {
    expect(friendlyRemoteError(error)).toBe(text);
  });
});

it('a missing or zero time shows as a dash', () => {
  expect(formatModified(0)).toBe('-');
  expect(formatModified(null)).toBe('-');
  expect(formatModified(1700000000)).not.toBe('-');
});

describe('transfer card', () => {
  const base: ShownTransfer = {
    direction: 'download',
    status: 'progress',
    mode: 'sftp',
    fileName: 'a.bin',
    remotePath: '/srv/a.bin',
    localPath: null,
    transferredBytes: 512,
    totalBytes: 2048,
    message: null,
  };

  it.each<[string, Partial<ShownTransfer>, object]>([
    ['running download with a total', {}, { title: 'Downloading', percent: 25, figure: '25%', barWidth: '25%', byteLine: '512 B / 2.0 KB', barState: 'running' }],
    ['a small share still shows a sliver', { transferredBytes: 10 }, { percent: 0, barWidth: '6%' }],
    ['no total: bytes only', { totalBytes: null, transferredBytes: 4096 }, { percent: null, figure: '4.0 KB', barWidth: '12%', byteLine: '4.0 KB' }],
    ['a 0-byte file completed', { totalBytes: 0, transferredBytes: 0, status: 'completed' }, { title: 'Download Completed', byteLine: '0 B / 0 B', barWidth: '100%', barState: 'completed', figure: '0 B' }],
    ['more than the total is kept at 100', { transferredBytes: 4096 }, { percent: 100 }],
    ['failed upload', { direction: 'upload', status: 'failed', message: 'disk full', mode: 'scp' },
      { title: 'Upload Failed', barState: 'failed', subtitle: 'SCP · a.bin', message: 'disk full' }],
  ])('%s', (_, over, expected) => {
    expect(transferCard({ ...base, ...over }, '~/dl')).toMatchObject(expected);
  });

  it('names the paths by direction, falling back to the file name or the download folder', () => {
    expect(transferCard(base, '~/dl').paths).toEqual([['Remote File', '/srv/a.bin'], ['Local Destination', '~/dl']]);
    expect(transferCard({ ...base, localPath: '/home/me/a.bin' }, '~/dl').paths[1]).toEqual(['Local Destination', '/home/me/a.bin']);
    expect(transferCard({ ...base, direction: 'upload' }, '~/dl').paths).toEqual([['Local File', 'a.bin'], ['Remote Destination', '/srv/a.bin']]);
  });
});
