// The remote file panel's logic: sizes, remote paths, the breadcrumb, error texts and what the
// transfer card shows.

import { BACKEND_TEXTS, mentions } from './backendTexts';

export type TransferMode = 'sftp' | 'scp';

export interface RemoteEntry {
  name: string;
  path: string;
  kind?: string;
  isDir: boolean;
  size: number;
  modifiedAt?: number | null;
  permissions: string;
}

export interface RemoteDirListing {
  path: string;
  parent?: string | null;
  entries: RemoteEntry[];
}

export interface TransferProgress {
  id?: string;
  direction: 'upload' | 'download';
  /** "started", "progress", "completed"; the panel alone sets "failed". */
  status: string;
  mode: TransferMode;
  fileName: string;
  remotePath: string;
  localPath?: string | null;
  transferredBytes: number;
  totalBytes?: number | null;
}

export interface ShownTransfer extends TransferProgress {
  message: string | null;
}

export const DEFAULT_DOWNLOAD_FOLDER = '~/Veltrona/downloads';

/**
 * The largest file the panel uploads. An upload travels whole, as one array of byte numbers in a
 * single command, so the page holds the file and its text form at once; past this size the window
 * would run short of memory long before the transfer ended.
 */
export const MAX_UPLOAD_BYTES = 256 * 1024 * 1024;

const UNITS = ['KB', 'MB', 'GB', 'TB'];

export function formatBytes(n: number | null | undefined): string {
  if (typeof n !== 'number' || !Number.isFinite(n) || n < 1024) return `${n || 0} B`;
  let value = n;
  let unit = -1;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit++;
  }
  return `${value < 10 ? value.toFixed(1) : value.toFixed(0)} ${UNITS[unit]}`;
}

export function joinRemotePath(folder: string, name: string): string {
  const bare = name.replace(/^\/+|\/+$/g, '');
  if (folder === '/') return `/${bare}`;
  return `${folder.replace(/\/+$/, '')}/${bare}`;
}

export const NOT_READY_TEXT = 'SSH session is still being established, please refresh later.';

export function friendlyRemoteError(error: unknown): string {
  const text = error instanceof Error ? error.message : String(error);
  return mentions(text, BACKEND_TEXTS.notReady) ? NOT_READY_TEXT : text;
}

export function oversizeUploadError(name: string, size: number): string {
  return `${name} (${formatBytes(size)}) is larger than ${formatBytes(MAX_UPLOAD_BYTES)}, the most that can be uploaded at once.`;
}

export function formatModified(modifiedAt: number | null | undefined): string {
  if (!modifiedAt) return '-';
  return new Date(modifiedAt * 1000).toLocaleString();
}

export interface Crumb {
  label: string;
  target: string;
}

export function breadcrumbs(path: string): Crumb[] {
  if (!path) return [];
  const root: Crumb = { label: '/', target: '/' };
  const parts = path.split('/').filter((p) => p !== '');
  return [root, ...parts.map((p, i) => ({ label: p, target: `/${parts.slice(0, i + 1).join('/')}` }))];
}

export function entryIcon(e: RemoteEntry): string {
  if (e.isDir) return '📁';
  if (e.kind === 'symlink') return '🔗';
  return '📄';
}

export interface TransferCard {
  title: string;
  subtitle: string;
  percent: number | null;
  figure: string;
  barWidth: string;
  barState: 'running' | 'completed' | 'failed';
  byteLine: string;
  paths: [string, string][];
  message: string | null;
}

export function transferCard(t: ShownTransfer, downloadFolder: string): TransferCard {
  const upload = t.direction === 'upload';
  const title =
    t.status === 'completed'
      ? upload ? 'Upload Completed' : 'Download Completed'
      : t.status === 'failed'
        ? upload ? 'Upload Failed' : 'Download Failed'
        : upload ? 'Uploading' : 'Downloading';
  const total = t.totalBytes;
  const percent =
    typeof total === 'number' && total > 0
      ? Math.min(100, Math.max(0, Math.round((t.transferredBytes / total) * 100)))
      : null;
  const barWidth = t.status === 'completed' ? '100%' : percent !== null ? `${Math.max(6, percent)}%` : '12%';
  let byteLine: string;
  if (total === 0) byteLine = '0 B / 0 B';
  else if (typeof total !== 'number' || total < 0) byteLine = formatBytes(t.transferredBytes);
  else byteLine = `${formatBytes(t.transferredBytes)} / ${formatBytes(total)}`;
  const paths: [string, string][] = upload
    ? [['Local File', t.localPath || t.fileName], ['Remote Destination', t.remotePath]]
    : [['Remote File', t.remotePath], ['Local Destination', t.localPath || downloadFolder]];
  return {
    title,
    subtitle: `${String(t.mode).toUpperCase()} · ${t.fileName}`,
    percent,
    figure: percent !== null ? `${percent}%` : formatBytes(t.transferredBytes),
    barWidth,
    barState: t.status === 'completed' ? 'completed' : t.status === 'failed' ? 'failed' : 'running',
    byteLine,
    paths,
    message: t.message,
  };
}
