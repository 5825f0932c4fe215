import { createSignal, onCleanup, onMount, Show } from 'solid-js';
import '@xterm/xterm/css/xterm.css';
import { translate } from '../i18n/current';
import { invoke } from '../native/bridge';
import { terminalProtocols } from '../editor/profile';
import { takeQueriedProfile } from '../frame/start';
import type { AppState, ProfileObject } from '../frame/state';
import '../vnc/session.css';
import './terminal.css';
import { startTerminalView, type TerminalViewHandle } from './terminal-view';

// `view` hears of the started view, for what the section's own controls do to it.
export function TerminalView(props: { profile: ProfileObject; view?: (view: TerminalViewHandle | undefined) => void }) {
  let container!: HTMLDivElement;
  onMount(() => {
    const view = startTerminalView(container, () => props.profile);
    props.view?.(view);
    onCleanup(() => {
      props.view?.(undefined);
      view.cleanUp();
    });
  });
  return <div class="ssh-terminal" ref={container} />;
}

// `view`: the window's terminal view, whose input not yet sent is given up first, so that the close does
// not wait behind the rest of a large paste.
export function disconnectTerminal(state: AppState, view?: TerminalViewHandle): void {
  if (!state.windowKind.isTerminalWindow) return;
  view?.dropInput();
  void invoke('close_terminal_session', { profileId: state.currentProfile().id }).catch(() => {});
}

// The terminal window's part of a window's state: whether its own start has chosen the profile yet. Until
// then `currentProfile` is the list's first entry from the common start, whose session must not start here.
export function createTerminalWindow(state: AppState) {
  const [chosen, setChosen] = createSignal(false);
  let view: TerminalViewHandle | undefined;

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
          <button type="button" class="secondary ssh-disconnect" onClick={() => disconnectTerminal(state, view)}>
            {translate('ssh.disconnect')}
          </button>
        </header>
        <div class="ssh-frame session-frame">
          <TerminalView profile={state.currentProfile()} view={(v) => (view = v)} />
        </div>
      </section>
    </Show>
  );
  return { start, Section };
}
