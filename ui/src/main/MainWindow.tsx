import { For, Show } from 'solid-js';
import { translate } from '../i18n/current';
import type { AppState } from '../frame/state';
import { helpSections, licenseSections } from '../editor/profile';
import './main-window.css';
import { connectCurrentProfile, deleteCurrentProfile, saveAndReport, startNewProfile } from './flows';

export function SidebarButtons(props: { state: AppState }) {
  const state = props.state;
  return (
    <>
      <button type="button" class="side-button new-profile" onClick={() => startNewProfile(state)}>
        {translate('side.newProfile')}
      </button>
      <div class="side-row">
        <button type="button" class="side-button open-help" onClick={() => state.setHelpOpen(true)}>
          {translate('side.help')}
        </button>
        <button type="button" class="side-button open-license" onClick={() => state.setLicenseOpen(true)}>
          {translate('side.license')}
        </button>
      </div>
    </>
  );
}

export function ActionBar(props: { state: AppState }) {
  const state = props.state;
  return (
    <footer class="actionbar">
      <button
        type="button"
        class="danger delete-profile"
        disabled={state.selectedId() === undefined}
        onClick={() => void deleteCurrentProfile(state)}
      >
        {translate('action.deleteProfile')}
      </button>
      <div class="actionbar-right">
        <button type="button" class="secondary save-profile" onClick={() => void saveAndReport(state)}>
          {translate('action.saveProfile')}
        </button>
        <button type="button" class="primary connect" onClick={() => void connectCurrentProfile(state)}>
          {translate('action.connect')} <span aria-hidden="true">→</span>
        </button>
      </div>
    </footer>
  );
}

function Sheet(props: { kind: 'help' | 'license'; sections: readonly string[]; onClose: () => void }) {
  const titleId = `${props.kind}-sheet-title`;
  return (
    <div class={`help-sheet ${props.kind}-overlay`} role="dialog" aria-modal="true" aria-labelledby={titleId}>
      <div class="help-panel">
        <div class="help-head">
          <div>
            <div class="eyebrow">{translate(`${props.kind}.eyebrow`)}</div>
            <h2 id={titleId} class="help-title">
              {translate(`${props.kind}.title`)}
            </h2>
          </div>
          <button type="button" class="secondary help-close" onClick={() => props.onClose()}>
            {translate(`${props.kind}.close`)}
          </button>
        </div>
        <For each={props.sections}>
          {(section) => (
            <section class="help-section">
              <h3>{translate(`${props.kind}.${section}.h`)}</h3>
              {/* The bodies are the dictionaries' own markup, never outside input. */}
              <div class="help-body" innerHTML={translate(`${props.kind}.${section}.body`)} />
            </section>
          )}
        </For>
      </div>
    </div>
  );
}

// Licence after help, so that with both open the licence lies above.
export function Overlays(props: { state: AppState }) {
  const state = props.state;
  return (
    <>
      <Show when={state.helpOpen()}>
        <Sheet kind="help" sections={helpSections} onClose={() => state.setHelpOpen(false)} />
      </Show>
      <Show when={state.licenseOpen()}>
        <Sheet kind="license" sections={licenseSections} onClose={() => state.setLicenseOpen(false)} />
      </Show>
    </>
  );
}
