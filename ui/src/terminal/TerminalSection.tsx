import { createSignal, onCleanup, onMount, Show } from 'solid-js';
import '@xterm/xterm/css/xterm.css';
import { translate } from '../i18n/current';
import { invoke } from '../native/bridge';
import { terminalProtocols } from '../editor/profile';
import { takeQueriedProfile } from '../frame/start';
import type { AppState, ProfileObject } from '../frame/state';
import '../vnc/session.css';
import './terminal.css';
import { startTerminalView } from './terminal-view';

export function TerminalView(props: { profile: ProfileObject }) {
  let container!: HTMLDivElement;
  onMount(() => onCleanup(startTerminalView(container, () => props.profile)));
  return <div class="ssh-terminal" ref={container} />;
}

export function disconnectTerminal(state: AppState): void {
  if (!state.windowKind.isTerminalWindow) return;
  void invoke('close_terminal_session', { profileId: state.currentProfile().id }).catch(() => {});
}

// The terminal window's part of a window's state: whether its own start has chosen the profile yet. Until
// then `currentProfile` is the list's first entry from the common start, whose session must not start here.
export function createTerminalWindow(state: AppState) {
  const [chosen, setChosen] = createSignal(false);

  // The start of a window opened with "?terminal=<id>" (or "?ssh=<id>"). No password is loaded.
  const start = (id: string): void => {
    if (takeQueriedProfile(state, id)) setChosen(true);
  };

  const Section = () => (
    <Show when={chosen() && terminalProtocols.includes(state.currentProfile().protocol)}>
      <section class="ssh-session session-section">
        <header class="session-header">
          <div class="session-heading">
            <Show when={!state.windowKind.isTerminalWindow}>
              <div class="eyebrow">{String(state.currentProfile().protocol).toUpperCase()}</div>
            </Show>
            <h2 class="session-title">{state.currentProfile().name}</h2>
          </div>
          <button type="button" class="secondary ssh-disconnect" onClick={() => disconnectTerminal(state)}>
            {translate('ssh.disconnect')}
          </button>
        </header>
        <div class="ssh-frame session-frame">
          <TerminalView profile={state.currentProfile()} />
        </div>
      </section>
    </Show>
  );
  return { start, Section };
}
