import { For, onMount, Show } from 'solid-js';
import { Editor } from '../editor/Editor';
import { selectProfile } from '../main/flows';
import { ActionBar, Overlays, SidebarButtons } from '../main/MainWindow';
import { translate } from '../i18n/current';
import { SettingSwitches } from './SettingSwitches';
import { createAppState, type AppState, type ProfileObject } from './state';
import { runCommonStart } from './start';
import { createDocumentTitle, createSteadyHeading, displayName } from './title';
import { shellClasses } from './window-kind';
import { createTerminalWindow } from '../terminal/TerminalSection';
import { VncSection } from '../vnc/VncSection';
import { createVncState } from '../vnc/vnc-state';
import { makeRfbClient, startVncWindow } from '../vnc/vnc-window';

// The second line of a list entry: the kind and the host.
function meta(profile: ProfileObject): string {
  return `${String(profile.protocol).toUpperCase()} · ${profile.host || translate('side.notConfigured')}`;
}

function Sidebar(props: { state: AppState }) {
  return (
    <aside class="sidebar">
      <div class="brand">
        <span class="brand-mark" aria-hidden="true">◫</span>
        <div>
          <div class="brand-name">{displayName}</div>
          <div class="brand-subtitle">{translate('brand.subtitle')}</div>
        </div>
      </div>
      <div class="side-label">{translate('side.connections')}</div>
      <div class="profile-list">
        <For each={props.state.profiles()} fallback={<p class="side-empty">{translate('side.empty')}</p>}>
          {(profile) => (
            <button
              type="button"
              class="profile"
              classList={{ selected: profile.id === props.state.selectedId() }}
              aria-current={profile.id === props.state.selectedId() ? 'true' : undefined}
              onClick={() => selectProfile(props.state, profile)}
            >
              <span class="profile-dot" />
              <span class="profile-text">
                <span class="profile-name" title={profile.name}>
                  {profile.name}
                </span>
                <span class="profile-meta" title={meta(profile)}>
                  {meta(profile)}
                </span>
              </span>
            </button>
          )}
        </For>
      </div>
      <div class="side-footer">
        <SidebarButtons state={props.state} />
        <SettingSwitches />
      </div>
    </aside>
  );
}

function TopBar(props: { state: AppState }) {
  const name = createSteadyHeading(() => props.state.currentProfile().name);
  const title = () => name() || translate('top.untitled');
  return (
    <header class="topbar">
      <div class="topbar-heading">
        <div class="eyebrow">{translate('top.eyebrow')}</div>
        <h1 class="topbar-title" title={title()}>
          {title()}
        </h1>
      </div>
      <div class="status-chip" role="status">
        <span class="status-dot" />
        <span class="status-text" title={props.state.statusText()}>
          {props.state.statusText()}
        </span>
      </div>
    </header>
  );
}

export function AppShell() {
  const state = createAppState(window.location.search);
  const sessionWindow = state.windowKind.isVncWindow || state.windowKind.isTerminalWindow;
  createDocumentTitle(state.unsaved);
  const vnc = createVncState(makeRfbClient);
  const terminal = createTerminalWindow(state);
  onMount(() => {
    void runCommonStart(state, { terminal: terminal.start, vnc: (id) => startVncWindow(state, vnc, id) });
  });
  return (
    <div classList={shellClasses(state.windowKind)}>
      <Sidebar state={state} />
      <main class="editor">
        <TopBar state={state} />
        <div class="editor-scroll" classList={{ hidden: sessionWindow }}>
          <Editor state={state} />
        </div>
        <Show when={!sessionWindow}>
          <ActionBar state={state} />
        </Show>
        <Show when={state.windowKind.isTerminalWindow}>
          <terminal.Section />
        </Show>
        <Show when={state.windowKind.isVncWindow && !state.windowKind.isTerminalWindow}>
          <VncSection state={state} vnc={vnc} />
        </Show>
      </main>
      <Overlays state={state} />
    </div>
  );
}
