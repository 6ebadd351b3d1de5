// The in-terminal dialogs of a session, each on its own: what they show and what they answer. The
// terminal view's tests cover the commands sent for these answers.
import { mount } from '@vue/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import PasswordRetryDialog from './PasswordRetryDialog.vue';
import KeyboardInteractiveDialog from './KeyboardInteractiveDialog.vue';
import HostKeyDialog from './HostKeyDialog.vue';
import RemoteSessionDialog from './RemoteSessionDialog.vue';
import ReconnectBar from './ReconnectBar.vue';

afterEach(() => {
  document.body.innerHTML = '';
});

const buttons = (w: ReturnType<typeof mount>) => w.findAll('button').map((b) => b.text());

describe('PasswordRetryDialog', () => {
  it('names the login, takes the keyboard, and answers the typed password or cancels', async () => {
    const w = mount(PasswordRetryDialog, { props: { user: 'ann', host: 'db1' }, attachTo: document.body });
    expect(w.find('[data-dialog="password-retry"]').exists()).toBe(true);
    expect(w.find('.dialog-title').text()).toBe('Authentication Failed');
    expect(w.find('strong').text()).toBe('ann@db1');
    expect(w.find('.dialog-text').text()).toBe('Could not connect to ann@db1. Incorrect password, please try again.');
    const input = w.find('input');
    expect(input.attributes('type')).toBe('password');
    expect(input.attributes('placeholder')).toBe('Enter password');
    expect(document.activeElement).toBe(input.element);
    expect(buttons(w)).toEqual(['Cancel', 'Retry']);
    await input.setValue('s3cret');
    await w.find('form').trigger('submit');
    await w.find('button[type="button"]').trigger('click');
    expect(w.emitted('retry')).toEqual([['s3cret']]);
    expect(w.emitted('cancel')).toHaveLength(1);
  });

  it('keeps keys typed in it from the window shortcuts', async () => {
    const w = mount(PasswordRetryDialog, { props: { user: 'a', host: 'b' }, attachTo: document.body });
    let seen = 0;
    const count = () => seen++;
    window.addEventListener('keydown', count);
    await w.find('input').trigger('keydown', { key: '=', ctrlKey: true });
    window.removeEventListener('keydown', count);
    expect(seen).toBe(0);
  });
});

describe('KeyboardInteractiveDialog', () => {
  it.each([
    ['a named prompt', 'Duo', 'Duo'],
    ['an unnamed prompt', '', 'MFA Required'],
  ])('%s is titled %s', (_what, name, title) => {
    const w = mount(KeyboardInteractiveDialog, { props: { prompt: { id: 'tab-1', name, instruction: 'Do it', prompts: [] } } });
    expect(w.find('.dialog-title').text()).toBe(title);
    expect(w.find('.dialog-text').text()).toBe('Do it');
  });

  it('shows a field per question, echoed or hidden, and answers them in order', async () => {
    const w = mount(KeyboardInteractiveDialog, {
      props: {
        prompt: {
          id: 'tab-1',
          name: '',
          instruction: '',
          prompts: [
            { text: 'Code:  ', echo: true },
            { text: 'Password：', echo: false },
          ],
        },
      },
      attachTo: document.body,
    });
    const inputs = w.findAll('input');
    expect(inputs.map((i) => [i.attributes('type'), i.attributes('placeholder')])).toEqual([
      ['text', 'Code'],
      ['password', 'Password'],
    ]);
    expect(w.findAll('.dialog-label').map((l) => l.text())).toEqual(['Code:', 'Password：']);
    expect(document.activeElement).toBe(inputs[0].element);
    await inputs[0].setValue('123456');
    await inputs[1].setValue('pw');
    await w.find('form').trigger('submit');
    expect(w.emitted('verify')).toEqual([[['123456', 'pw']]]);
    await w.find('button[type="button"]').trigger('click');
    expect(w.emitted('cancel')).toHaveLength(1);
    expect(buttons(w)).toEqual(['Cancel', 'Verify']);
  });

  it('with no questions shows no field and verifies an empty list', async () => {
    const w = mount(KeyboardInteractiveDialog, { props: { prompt: { id: 'x', name: '', instruction: '', prompts: [] } } });
    expect(w.findAll('input')).toHaveLength(0);
    await w.find('form').trigger('submit');
    expect(w.emitted('verify')).toEqual([[[]]]);
  });
});

describe('HostKeyDialog', () => {
  it('shows the server and its fingerprint, and answers trust or reject', async () => {
    const w = mount(HostKeyDialog, {
      props: { prompt: { id: 'tab-2', host: 'srv', port: 2222, keyType: 'ssh-ed25519', fingerprint: 'SHA256:abc' } },
    });
    expect(w.find('strong').text()).toBe('srv:2222');
    expect(w.find('.dialog-label').text()).toBe('ssh-ed25519');
    expect(w.find('.fingerprint').text()).toBe('SHA256:abc');
    await w.find('button[type="button"]').trigger('click');
    await w.find('form').trigger('submit');
    expect(w.emitted('answer')).toEqual([[false], [true]]);
  });
});

describe('RemoteSessionDialog', () => {
  it('offers the sessions with the first chosen; Attach answers the choice, Create New answers null', async () => {
    const w = mount(RemoteSessionDialog, { props: { prompt: { id: 'tab-3', tool: 'tmux', sessions: ['zq-a', 'zq-b'] } } });
    expect(w.find('.dialog-title').text()).toBe('Attach Existing tmux');
    expect(w.find('.dialog-text').text()).toBe(
      'Veltrona found detached remote sessions created by Veltrona. Only sessions with the zq- prefix are listed below.',
    );
    expect(w.find('.dialog-label').text()).toBe('Select a session to attach:');
    expect(w.findAll('option').map((o) => o.text())).toEqual(['zq-a', 'zq-b']);
    expect((w.find('select').element as HTMLSelectElement).value).toBe('zq-a');
    await w.find('select').setValue('zq-b');
    await w.find('form').trigger('submit');
    await w.find('button[type="button"]').trigger('click');
    expect(w.emitted('answer')).toEqual([['zq-b'], [null]]);
    expect(buttons(w)).toEqual(['Create New', 'Attach']);
  });

  it('with no sessions disables Attach and answers nothing on submit', async () => {
    const w = mount(RemoteSessionDialog, { props: { prompt: { id: 'tab-3', tool: 'screen', sessions: [] } } });
    const attach = w.findAll('button').find((b) => b.text() === 'Attach')!;
    expect(attach.attributes('disabled')).toBeDefined();
    await w.find('form').trigger('submit');
    expect(w.emitted('answer')).toBeUndefined();
  });
});

describe('ReconnectBar', () => {
  it('tells how to reconnect and reconnects from its button', async () => {
    const w = mount(ReconnectBar);
    expect(w.find('.reconnect-status-bar').text()).toContain('连接已断开。按 R 重新连接。');
    expect(w.find('.keycap').text()).toBe('R');
    await w.find('.reconnect-btn').trigger('click');
    expect(w.emitted('reconnect')).toHaveLength(1);
  });
});
