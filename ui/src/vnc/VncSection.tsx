import { onCleanup, onMount, Show } from 'solid-js';
import { translate } from '../i18n/current';
import type { AppState } from '../frame/state';
import { cancelVncPassword, closeVncView, connectVncClient, releaseVncClient, submitVncPassword } from './vnc-flows';
import type { VncSession, VncState } from './vnc-state';
import './session.css';
import './vnc.css';

function VncAuthForm(props: { state: AppState; vnc: VncState; session: VncSession }) {
  const vnc = props.vnc;
  // The autofocus attribute only counts for the first element a document focuses that way; the form opens
  // after the page has loaded, so it is focused by hand as well.
  const focusOnOpen = (input: HTMLInputElement) => queueMicrotask(() => input.focus());
  return (
    <form
      class="vnc-auth"
      onSubmit={(event) => {
        event.preventDefault();
        void submitVncPassword(props.state, vnc);
      }}
    >
      <div class="vnc-auth-column">
        <h2 class="vnc-auth-title">{translate('vnc.passwordRequired')}</h2>
        <p class="vnc-auth-help">{translate('vnc.passwordHelp', { name: props.session.profile.name })}</p>
        <Show when={vnc.usernameAsked()}>
          <label class="vnc-auth-field">
            <span>{translate('field.username')}</span>
            <input
              class="vnc-username"
              type="text"
              autocomplete="username"
              ref={focusOnOpen}
              value={vnc.typedUsername()}
              onInput={(event) => vnc.setTypedUsername(event.currentTarget.value)}
            />
          </label>
        </Show>
        <input
          class="vnc-password"
          type="password"
          autocomplete="current-password"
          autofocus
          ref={(input) => !vnc.usernameAsked() && focusOnOpen(input)}
          value={vnc.typedPassword()}
          onInput={(event) => vnc.setTypedPassword(event.currentTarget.value)}
        />
        <label class="vnc-auth-save">
          <input
            class="vnc-save"
            type="checkbox"
            checked={vnc.saveTicked()}
            onChange={(event) => vnc.setSaveTicked(event.currentTarget.checked)}
          />
          <span>{translate('vnc.savePassword')}</span>
        </label>
        <div class="vnc-auth-buttons">
          <button type="button" class="secondary vnc-cancel" onClick={() => cancelVncPassword(vnc)}>
            {translate('vnc.cancel')}
          </button>
          <button type="submit" class="primary vnc-connect">
            {translate('action.connect')}
          </button>
        </div>
      </div>
    </form>
  );
}

// One rendering per session value: the client is made when it mounts and let go when it unmounts.
function VncSessionView(props: { state: AppState; vnc: VncState; session: VncSession }) {
  let display!: HTMLDivElement;
  onMount(() => {
    const client = connectVncClient(props.state, props.vnc, props.session, display);
    onCleanup(() => releaseVncClient(props.vnc, client));
  });
  return (
    <section class="vnc-session session-section">
      <header class="session-header">
        <div class="session-heading">
          <Show when={!props.state.windowKind.isVncWindow}>
            <div class="eyebrow">VNC</div>
          </Show>
          <h2 class="session-title">{props.session.profile.name}</h2>
        </div>
        <button type="button" class="secondary vnc-disconnect" onClick={() => closeVncView(props.state, props.vnc)}>
          {translate('vnc.disconnect')}
        </button>
      </header>
      <div class="vnc-frame session-frame">
        <div class="vnc-display" ref={display} />
        <Show when={props.vnc.promptOpen()}>
          <VncAuthForm state={props.state} vnc={props.vnc} session={props.session} />
        </Show>
      </div>
    </section>
  );
}

export function VncSection(props: { state: AppState; vnc: VncState }) {
  return (
    <Show when={props.vnc.session()} keyed>
      {(session) => <VncSessionView state={props.state} vnc={props.vnc} session={session} />}
    </Show>
  );
}
