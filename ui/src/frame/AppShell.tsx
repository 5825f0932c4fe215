import { For, onMount } from 'solid-js';
import { translate } from '../i18n/current';
import { SettingSwitches } from './SettingSwitches';
import { createAppState, type AppState } from './state';
import { runCommonStart } from './start';
import { createDocumentTitle, displayName } from './title';
import { shellClasses } from './window-kind';

function Sidebar(props: { state: AppState }) {
  return (
    <aside class="sidebar">
      <div class="brand">
        <span class="brand-mark">◫</span>
        <div>
          <div class="brand-name">{displayName}</div>
          <div class="brand-subtitle">{translate('brand.subtitle')}</div>
        </div>
      </div>
      <div class="side-label">{translate('side.connections')}</div>
      <div class="profile-list">
        <For each={props.state.profiles()} fallback={<p class="side-empty">{translate('side.empty')}</p>}>
          {(profile) => (
            <button type="button" class="profile" classList={{ selected: profile.id === props.state.selectedId() }}>
              <span class="profile-dot" />
              <span class="profile-text">
                <span class="profile-name">{profile.name}</span>
                <span class="profile-meta">
                  {String(profile.protocol).toUpperCase()}
                  {' · '}
                  {profile.host || translate('side.notConfigured')}
                </span>
              </span>
            </button>
          )}
        </For>
      </div>
      <div class="side-footer">
        <SettingSwitches />
      </div>
    </aside>
  );
}

function TopBar(props: { state: AppState }) {
  const title = () => props.state.currentProfile()?.name || translate('top.untitled');
  return (
    <header class="topbar">
      <div class="topbar-heading">
        <div class="eyebrow">{translate('top.eyebrow')}</div>
        <h1 class="topbar-title">{title()}</h1>
      </div>
      <div class="status-chip" role="status">
        <span class="status-dot" />
        <span class="status-text">{props.state.statusText()}</span>
      </div>
    </header>
  );
}

export function AppShell() {
  const state = createAppState(window.location.search);
  createDocumentTitle(state.unsaved);
  onMount(() => {
    void runCommonStart(state);
  });
  return (
    <div classList={shellClasses(state.windowKind)}>
      <Sidebar state={state} />
      <main class="editor">
        <TopBar state={state} />
      </main>
    </div>
  );
}
