// Profiles as the page itself would have saved them; the native reader fills the remaining fields.
export function profile(id, name, protocol, host, updatedAt) {
  return {
    id,
    name,
    protocol,
    host,
    username: '',
    domain: '',
    rdpTcpPort: 3389,
    rdpUdpPort: 3389,
    vncPort: 5900,
    sshPort: 22,
    sshTerminal: 'xterm-256color',
    x11Forwarding: false,
    x11Command: '',
    x11CloseXquartz: false,
    udpPreferred: true,
    clipboard: true,
    audio: false,
    displayMode: 'window',
    width: 1600,
    height: 1000,
    resizeBehavior: 'dynamic',
    colorDepth: 'auto',
    sharedFolders: [],
    printer: false,
    smartcard: false,
    video: false,
    autoReconnect: true,
    gatewayEnabled: false,
    gatewayHost: '',
    gatewayPort: 443,
    gatewayUsername: '',
    gatewayDomain: '',
    certificateMode: 'tofu',
    updatedAt,
  };
}

// File order differs from the newest-first order the list must show.
export const twoProfiles = [
  profile('7d0c2a4e-1f3b-4c5d-8e9f-0a1b2c3d4e5f', 'Labor-Server', 'ssh', 'lab.example.com', '2026-03-01T08:00:00.000Z'),
  profile('0f1e2d3c-4b5a-4968-8776-655443322110', 'Büro-Rechner', 'rdp', '', '2026-05-02T09:30:00.000Z'),
];
