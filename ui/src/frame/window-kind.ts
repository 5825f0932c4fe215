// A window's kind follows from its address once, when the page starts, and never changes.
export interface WindowKind {
  vncQueryId: string | undefined;
  terminalQueryId: string | undefined;
  isVncWindow: boolean;
  isTerminalWindow: boolean;
}

export function readWindowKind(search: string): WindowKind {
  const query = new URLSearchParams(search);
  const vncQueryId = query.get('vnc') ?? undefined;
  // "ssh" is the older name of the terminal key and only counts when "terminal" is absent.
  const terminalQueryId = query.get('terminal') ?? query.get('ssh') ?? undefined;
  return {
    vncQueryId,
    terminalQueryId,
    isVncWindow: vncQueryId !== undefined,
    isTerminalWindow: terminalQueryId !== undefined,
  };
}

export function shellClasses(kind: WindowKind): Record<string, boolean> {
  return { 'app-shell': true, 'vnc-window': kind.isVncWindow, 'ssh-window': kind.isTerminalWindow };
}
