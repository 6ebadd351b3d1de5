import { describe, expect, it } from 'vitest';
import { flushPromises, type VueWrapper } from '@vue/test-utils';
import type { FakeBackend } from '../test/fakeBackend';
import { componentHarness } from '../test/componentHarness';
import type { SerialHistoryItem } from '../lib/settings';
import { PORT_RANGE_ERROR } from '../lib/connectForm';
import ConnectDialog from './ConnectDialog.vue';

let backend: FakeBackend;

const PORTS = [
  { portName: '/dev/ttyUSB0', portType: 'USB', manufacturer: 'FTDI', serialNumber: null, vid: 1027, pid: 24577 },
  { portName: '/dev/ttyS0', portType: 'PCI', manufacturer: null, serialNumber: null, vid: null, pid: null },
];

const last: SerialHistoryItem = {
  id: 'h1',
  name: '/dev/ttyACM7 · 115200 8N1',
  portName: '/dev/ttyACM7',
  baudRate: 115200,
  dataBits: 8,
  stopBits: 1,
  parity: 'none',
  flowControl: 'none',
};

const harness = componentHarness((b) => {
  backend = b;
  backend.on('list_serial_ports', () => PORTS);
});

const open = (props: Record<string, unknown> = {}) => harness.open(ConnectDialog, { props });

function request(w: VueWrapper<any>): any {
  const emitted = w.emitted('connect');
  return emitted ? emitted[emitted.length - 1][0] : undefined;
}

describe('SSH', () => {
  it('focuses the host, keeps Connect disabled until host and user are given, then emits the request', async () => {
    const w = await open();
    expect(document.activeElement).toBe(w.find('.host-input').element);
    expect(w.find('.connect-button').attributes('disabled')).toBeDefined();
    await w.find('.host-input').setValue('10.0.0.5');
    await w.find('.user-input').setValue('ops');
    await w.find('.password-input').setValue('secret');
    await w.find('.reconnect-select').setValue('screen');
    expect(w.find('.reconnect-hint').text()).toContain('zq-');
    expect(w.find('.save-name').attributes('placeholder')).toBe('ops@10.0.0.5');
    await w.find('.connect-button').trigger('submit');
    expect(request(w)).toMatchObject({
      protocol: 'ssh',
      sshConfig: { host: '10.0.0.5', port: 22, user: 'ops', password: 'secret', autoReconnect: true, reconnectType: 'screen' },
      saveAs: 'ops@10.0.0.5',
    });
    expect(request(w).logPath).toMatch(/^~\/Veltrona\/logs\/ops@10\.0\.0\.5_/);
    expect(backend.callsOf('list_serial_ports')).toEqual([]);
  });

  it('shows a port outside 1..65535 as the field error and sends nothing', async () => {
    const w = await open();
    await w.find('.host-input').setValue('h');
    await w.find('.user-input').setValue('u');
    await w.find('.ssh-port-input').setValue('70000');
    expect(w.find('.field-error').text()).toBe(PORT_RANGE_ERROR);
    expect(w.find('.connect-button').attributes('disabled')).toBeDefined();
    await w.find('form').trigger('submit');
    expect(w.emitted('connect')).toBeUndefined();
    await w.find('.ssh-port-input').setValue('2222');
    expect(w.find('.field-error').exists()).toBe(false);
  });

  it('reads a private key file, and a typed password becomes its pass phrase', async () => {
    const w = await open();
    await w.find('.host-input').setValue('h');
    await w.find('.user-input').setValue('u');
    await w.find('.password-input').setValue('phrase');
    await w.find('.auth-select').setValue('key');
    expect(w.find('.key-name').element.getAttribute('value') ?? (w.find('.key-name').element as HTMLInputElement).value).toBe(
      'No private key selected',
    );
    expect(w.find('.connect-button').attributes('disabled')).toBeDefined();

    const chooser = w.find('.key-chooser');
    const good = new File(['-----BEGIN OPENSSH PRIVATE KEY-----\n'], 'id_ed25519');
    Object.defineProperty(chooser.element, 'files', { value: [good], configurable: true });
    await chooser.trigger('change');
    await flushPromises();
    expect((w.find('.key-name').element as HTMLInputElement).value).toBe('id_ed25519');
    await w.find('.connect-button').trigger('submit');
    expect(request(w).sshConfig).toMatchObject({ password: 'phrase', privateKey: '-----BEGIN OPENSSH PRIVATE KEY-----\n' });

    const bad = new File(['x'], 'broken');
    bad.text = () => Promise.reject(new Error('EIO'));
    Object.defineProperty(chooser.element, 'files', { value: [bad], configurable: true });
    await chooser.trigger('change');
    await flushPromises();
    expect(w.find('.key-error').text()).toBe('Unable to read the selected private key file.');
    expect(w.find('.clear-key').exists()).toBe(false);
    expect(w.find('.connect-button').attributes('disabled')).toBeDefined();
  });

  it('Cancel emits cancel; the overlay does nothing', async () => {
    const w = await open();
    await w.find('.connect-overlay').trigger('click');
    expect(w.emitted('cancel')).toBeUndefined();
    await w.find('.cancel-button').trigger('click');
    expect(w.emitted('cancel')).toHaveLength(1);
  });
});

describe('Telnet', () => {
  it('keeps the host typed for SSH and sends the Telnet port, without saving or logging when both are off', async () => {
    const w = await open();
    await w.find('.host-input').setValue('router');
    await w.findAll('.protocol-choice input')[1].setValue(true);
    expect((w.find('.host-input').element as HTMLInputElement).value).toBe('router');
    await w.find('.telnet-port-input').setValue('0');
    await w.find('.save-check').setValue(false);
    await w.find('.log-check').setValue(false);
    await w.find('.connect-button').trigger('submit');
    expect(request(w)).toEqual({ protocol: 'telnet', telnetConfig: { host: 'router', port: 23 } });
  });
});

describe('Serial', () => {
  it('lists the ports on opening and takes the first one when none was set', async () => {
    const w = await open({ initialProtocol: 'serial' });
    expect(backend.callsOf('list_serial_ports')).toHaveLength(1);
    const options = w.findAll('.serial-port-select option').map((o) => o.text());
    expect(options).toEqual(['Select a serial port...', '/dev/ttyUSB0 - FTDI (USB)', '/dev/ttyS0 (PCI)']);
    expect(w.find('.port-hint').text()).toBe('Found 2 device(s)');
    await w.find('.connect-button').trigger('submit');
    expect(request(w).serialConfig).toEqual({
      portName: '/dev/ttyUSB0',
      baudRate: 9600,
      dataBits: 8,
      stopBits: 1,
      parity: 'none',
      flowControl: 'none',
    });
  });

  it('keeps the last configuration\'s port even when it is not attached', async () => {
    const w = await open({ initialProtocol: 'serial', lastSerialConfig: last, recentSerialConfigs: [last] });
    await w.find('.connect-button').trigger('submit');
    expect(request(w).serialConfig).toMatchObject({ portName: '/dev/ttyACM7', baudRate: 115200 });
    expect((w.find('.preset-select').element as HTMLSelectElement).value).toBe('h1');
  });

  it('a preset sets the line and leaves the port; the preset shown follows the fields', async () => {
    const w = await open({ initialProtocol: 'serial', lastSerialConfig: last });
    await w.find('.preset-select').setValue('builtin-9600-7e1');
    expect((w.find('.preset-select').element as HTMLSelectElement).value).toBe('builtin-9600-7e1');
    await w.find('.connect-button').trigger('submit');
    expect(request(w).serialConfig).toEqual({
      portName: '/dev/ttyACM7',
      baudRate: 9600,
      dataBits: 7,
      stopBits: 1,
      parity: 'even',
      flowControl: 'none',
    });
    await w.find('.baud-input').setValue('1200');
    expect((w.find('.preset-select').element as HTMLSelectElement).value).toBe('custom');
  });

  it('a failed enumeration shows its error in red and the refresh button tries again', async () => {
    backend.on('list_serial_ports', () => {
      throw 'udev: no context';
    });
    const w = await open({ initialProtocol: 'serial' });
    expect(w.find('.port-hint.error').text()).toBe('Serial port enumeration failed: udev: no context');
    expect(console.error).toHaveBeenCalledWith('Failed to enumerate serial ports', 'udev: no context');
    backend.on('list_serial_ports', () => []);
    await w.find('.refresh-ports').trigger('click');
    await flushPromises();
    expect(w.find('.port-hint').text()).toBe('No serial ports found. Click refresh to scan again.');
    expect(w.find('.connect-button').attributes('disabled')).toBeDefined();
  });

  it('a negative baud rate is the field error, not a failing tab', async () => {
    const w = await open({ initialProtocol: 'serial' });
    await w.find('.baud-input').setValue('-5');
    expect(w.find('.field-error').text()).toContain('Baud rate');
    await w.find('form').trigger('submit');
    expect(w.emitted('connect')).toBeUndefined();
  });
});
