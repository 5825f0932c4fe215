import { createUniqueId, Index, Show, type JSX } from 'solid-js';
import { translate } from '../i18n/current';
import type { AppState } from '../frame/state';
import { noteTypedName } from '../frame/title';
import {
  addSharedFolder,
  removeGatewayPassword,
  removeSessionPassword,
  removeSharedFolder,
  renameSharedFolder,
  updateField,
} from '../main/flows';
import './editor.css';
import { PasswordField, PortField, SelectField, SizeField, TextField, ToggleField, type SelectOption } from './fields';
import { parseGatewayPort, sharedFoldersOf, sizePresets, terminalProtocols } from './profile';

function Card(props: { eyebrow?: string; title?: string; badge?: string; class: string; children: JSX.Element }) {
  return (
    <section class={`card ${props.class}`} aria-label={props.title ? translate(props.title) : undefined}>
      <Show when={props.eyebrow && props.title}>
        <CardHead eyebrow={props.eyebrow!} title={props.title!} badge={props.badge} />
      </Show>
      {props.children}
    </section>
  );
}

function CardHead(props: { eyebrow: string; title: string; badge?: string }) {
  return (
      <div class="card-head">
        <div>
          <div class="eyebrow">{translate(props.eyebrow)}</div>
          <h2 class="card-title">{translate(props.title)}</h2>
        </div>
        <Show when={props.badge}>{(badge) => <span class="badge">{translate(badge())}</span>}</Show>
      </div>
  );
}

// Options whose labels are dictionary keys, rebuilt on a language change.
function options(pairs: readonly (readonly [string, string])[]): SelectOption[] {
  return pairs.map(([value, key]) => ({ value, label: translate(key) }));
}

const protocolOptions = [
  ['rdp', 'protocol.rdp'],
  ['vnc', 'protocol.vnc'],
  ['ssh', 'protocol.ssh'],
  ['sftp', 'protocol.sftp'],
  ['mosh', 'protocol.mosh'],
] as const;

const terminalNotes: Record<string, string> = { ssh: 'ssh.terminalNote', sftp: 'sftp.note', mosh: 'mosh.note' };

const terminalOptions = [
  ['xterm-256color', 'ssh.terminal.xterm256'],
  ['xterm', 'ssh.terminal.xterm'],
  ['screen-256color', 'ssh.terminal.screen'],
  ['tmux-256color', 'ssh.terminal.tmux'],
  ['vt100', 'ssh.terminal.vt100'],
  ['linux', 'ssh.terminal.linux'],
] as const;

const displayModeOptions = [
  ['window', 'display.mode.window'],
  ['workarea', 'display.mode.workarea'],
  ['fullscreen', 'display.mode.fullscreen'],
] as const;

const resizeOptions = [
  ['dynamic', 'display.resize.dynamic'],
  ['scale', 'display.resize.scale'],
  ['fixed', 'display.resize.fixed'],
] as const;

const depthOptions = (['auto', '32', '24', '16', '15', '8'] as const).map((v) => [v, `display.depth.${v}`] as const);

const certificateOptions = [
  ['prompt', 'session.cert.prompt'],
  ['tofu', 'session.cert.tofu'],
  ['ignore', 'session.cert.ignore'],
] as const;

export function Editor(props: { state: AppState }) {
  const state = props.state;
  const p = () => state.currentProfile();
  const kind = () => String(p().protocol);
  const set = (key: string) => (value: unknown) => updateField(state, key, value);
  const num = (key: string) => Number(p()[key]);
  const text = (key: string) => p()[key] as string;
  const bool = (key: string) => p()[key] === true;

  return (
    <>
      <Card class="identity-card">
        <div class="field-grid">
          <TextField
            wide
            label={translate('field.name')}
            placeholder={translate('field.namePlaceholder')}
            value={text('name')}
            onInput={(name) => {
              noteTypedName();
              set('name')(name);
            }}
          />
          <SelectField label={translate('field.protocol')} value={kind()} options={options(protocolOptions)} onChange={set('protocol')} />
          <TextField
            wide
            label={translate('field.host')}
            placeholder={translate('field.hostPlaceholder')}
            value={text('host')}
            onInput={set('host')}
          />
          <Show when={kind() !== 'vnc'}>
            <TextField
              label={translate('field.username')}
              placeholder={translate('field.optional')}
              value={text('username')}
              onInput={set('username')}
            />
          </Show>
          <Show when={kind() === 'rdp'}>
            <TextField
              label={translate('field.domain')}
              placeholder={translate('field.optional')}
              value={text('domain')}
              onInput={set('domain')}
            />
            <PasswordField
              label={translate('field.password')}
              placeholder={translate('field.passwordPlaceholder')}
              note={translate('field.passwordNote')}
              value={state.sessionPassword()}
              onInput={(t) => state.setSessionPassword(t)}
              shown={state.sessionPasswordShown()}
              onToggleShown={() => state.setSessionPasswordShown((v) => !v)}
              onRemove={() => void removeSessionPassword(state)}
            />
          </Show>
        </div>
      </Card>

      <Card class="transport-card" eyebrow="transport.eyebrow" title="transport.title" badge="transport.fallback">
        <Show when={kind() === 'rdp'}>
          <div class="port-row">
            <PortField label="RDP TCP" value={num('rdpTcpPort')} onChange={set('rdpTcpPort')} />
            <PortField label="RDP UDP" value={num('rdpUdpPort')} onChange={set('rdpUdpPort')} />
            <ToggleField label={translate('transport.udpPreferred')} checked={bool('udpPreferred')} onChange={set('udpPreferred')} />
            <ToggleField label={translate('transport.autoReconnect')} checked={bool('autoReconnect')} onChange={set('autoReconnect')} />
          </div>
          <p class="card-note">{translate('transport.note')}</p>
        </Show>
        <Show when={kind() === 'vnc'}>
          <div class="port-row">
            <PortField label="VNC" value={num('vncPort')} onChange={set('vncPort')} />
          </div>
          <p class="card-note">{translate('vnc.note')}</p>
        </Show>
        <Show when={terminalProtocols.includes(kind())}>
          <div class="port-row">
            <PortField label={translate('terminal.port')} value={num('sshPort')} onChange={set('sshPort')} />
            <SelectField
              label={translate('ssh.terminal')}
              value={p().sshTerminal}
              options={options(terminalOptions)}
              onChange={set('sshTerminal')}
            />
          </div>
          <p class="card-note">{translate(terminalNotes[kind()])}</p>
          <Show when={kind() === 'ssh'}>
            <div class="x11-block">
              <ToggleField label={translate('ssh.x11.enable')} checked={bool('x11Forwarding')} onChange={set('x11Forwarding')} />
              <Show when={bool('x11Forwarding')}>
                <TextField
                  label={translate('ssh.x11.command')}
                  placeholder={translate('ssh.x11.commandPlaceholder')}
                  note={translate('ssh.x11.commandNote')}
                  value={text('x11Command')}
                  onInput={set('x11Command')}
                />
                <ToggleField
                  label={translate('ssh.x11.closeXquartz')}
                  checked={bool('x11CloseXquartz')}
                  onChange={set('x11CloseXquartz')}
                />
                <p class="card-note">{translate('ssh.x11.note')}</p>
              </Show>
            </div>
          </Show>
        </Show>
      </Card>

      <Show when={kind() === 'rdp'}>
        <GatewayCard state={state} />
        <DisplayCard state={state} />
        <SessionCard state={state} />
      </Show>
    </>
  );
}

function GatewayCard(props: { state: AppState }) {
  const state = props.state;
  const p = () => state.currentProfile();
  const set = (key: string) => (value: unknown) => updateField(state, key, value);
  const gatewayPortId = createUniqueId();
  return (
    <Card class="gateway-card" eyebrow="gateway.eyebrow" title="gateway.title">
      <ToggleField label={translate('gateway.enable')} checked={p().gatewayEnabled === true} onChange={set('gatewayEnabled')} />
      <Show when={p().gatewayEnabled === true}>
        <div class="field-grid">
          <TextField
            wide
            label={translate('gateway.host')}
            placeholder="gateway.example.com"
            note={translate('gateway.hostNote')}
            value={p().gatewayHost}
            onInput={set('gatewayHost')}
          />
          <div class="field">
            <label class="field-label" for={gatewayPortId}>
              {translate('gateway.port')}
            </label>
            <input
              id={gatewayPortId}
              type="number"
              min={1}
              max={65535}
              value={String(p().gatewayPort)}
              onInput={(e) => {
                const port = parseGatewayPort(e.currentTarget.value);
                updateField(state, 'gatewayPort', port);
                // An empty or zero entry shows the standard port again at once.
                if (Number(e.currentTarget.value) !== port) e.currentTarget.value = String(port);
              }}
            />
          </div>
          <TextField
            label={translate('gateway.username')}
            placeholder={translate('gateway.sameAsSession')}
            value={p().gatewayUsername}
            onInput={set('gatewayUsername')}
          />
          <TextField
            label={translate('gateway.domain')}
            placeholder={translate('gateway.sameAsSession')}
            value={p().gatewayDomain}
            onInput={set('gatewayDomain')}
          />
          <PasswordField
            label={translate('gateway.password')}
            placeholder={translate('gateway.sameAsSession')}
            note={translate('gateway.passwordNote')}
            value={state.gatewayPassword()}
            onInput={(t) => state.setGatewayPassword(t)}
            shown={state.gatewayPasswordShown()}
            onToggleShown={() => state.setGatewayPasswordShown((v) => !v)}
            onRemove={() => void removeGatewayPassword(state)}
          />
        </div>
      </Show>
      <p class="card-note">{translate('gateway.note')}</p>
    </Card>
  );
}

function DisplayCard(props: { state: AppState }) {
  const state = props.state;
  const p = () => state.currentProfile();
  const set = (key: string) => (value: unknown) => updateField(state, key, value);
  return (
    <Card class="display-card" eyebrow="display.eyebrow" title="display.title">
      <SelectField
        label={translate('display.mode')}
        value={p().displayMode}
        options={options(displayModeOptions)}
        onChange={set('displayMode')}
      />
      <Show when={p().displayMode === 'window'}>
        <div class="port-row">
          <SizeField label={translate('display.width')} value={Number(p().width)} onChange={set('width')} />
          <SizeField label={translate('display.height')} value={Number(p().height)} onChange={set('height')} />
        </div>
        <div class="presets" role="group" aria-label={translate('display.title')}>
          {sizePresets.map((preset) => (
            <button
              type="button"
              class="preset"
              classList={{ active: p().width === preset.width && p().height === preset.height }}
              aria-pressed={p().width === preset.width && p().height === preset.height}
              onClick={() => {
                updateField(state, 'width', preset.width);
                updateField(state, 'height', preset.height);
              }}
            >
              {preset.label}
            </button>
          ))}
        </div>
      </Show>
      <SelectField
        label={translate('display.resize')}
        value={p().resizeBehavior}
        options={options(resizeOptions)}
        onChange={set('resizeBehavior')}
      />
      <SelectField label={translate('display.depth')} value={p().colorDepth} options={options(depthOptions)} onChange={set('colorDepth')} />
      <p class="card-note">{translate('display.depthNote')}</p>
      <p class="card-note">{translate('display.resizeNote')}</p>
    </Card>
  );
}

function SessionCard(props: { state: AppState }) {
  const state = props.state;
  const p = () => state.currentProfile();
  const set = (key: string) => (value: unknown) => updateField(state, key, value);
  const toggles = ['clipboard', 'audio', 'printer', 'smartcard', 'video'] as const;
  const folders = () => sharedFoldersOf(p());
  return (
    <Card class="session-card" eyebrow="session.eyebrow" title="session.title" badge="session.keychain">
      <div class="toggle-grid">
        {toggles.map((key) => (
          <ToggleField label={translate(`session.${key}`)} checked={p()[key] === true} onChange={set(key)} />
        ))}
      </div>
      <div class="shares-head">
        <h3 class="shares-title">{translate('session.shares')}</h3>
        <button type="button" class="ghost add-folder" onClick={() => void addSharedFolder(state)}>
          {translate('session.addFolder')}
        </button>
      </div>
      <Show when={folders().length > 0} fallback={<p class="card-note no-shares">{translate('session.noShares')}</p>}>
        <div class="shares">
          {/* Rows follow the index, so a rename keeps its row and the input its focus. */}
          <Index each={folders()}>
            {(folder, index) => (
              <div class="share-row">
                <input
                  class="share-name"
                  type="text"
                  aria-label={translate('session.shareName')}
                  value={folder().name}
                  spellcheck={false}
                  onInput={(e) => renameSharedFolder(state, index, e.currentTarget.value)}
                />
                <span class="share-path" title={folder().path}>
                  <bdi>{folder().path}</bdi>
                </span>
                <button
                  type="button"
                  class="ghost danger share-remove"
                  aria-label={translate('session.removeShare')}
                  onClick={() => removeSharedFolder(state, index)}
                >
                  {translate('session.remove')}
                </button>
              </div>
            )}
          </Index>
        </div>
      </Show>
      <SelectField
        label={translate('session.certificates')}
        value={p().certificateMode}
        options={options(certificateOptions)}
        onChange={set('certificateMode')}
      />
    </Card>
  );
}
