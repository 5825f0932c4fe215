export function AppShell() {
  return <div class="app-shell" />;
}
