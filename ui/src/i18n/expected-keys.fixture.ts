// Every key the page's texts use, by family; both dictionaries must hold exactly these.
export const expectedKeys: Record<string, string[]> = {
  brand: [
    'brand.subtitle',
  ],
  side: [
    'side.connections', 'side.notConfigured', 'side.empty', 'side.newProfile', 'side.help', 'side.themeTitle',
    'side.langTitle', 'side.license',
  ],
  theme: [
    'theme.auto', 'theme.light', 'theme.dark',
  ],
  lang: [
    'lang.auto', 'lang.de', 'lang.en',
  ],
  top: [
    'top.eyebrow', 'top.untitled',
  ],
  state: [
    'state.ready', 'state.loadFailed', 'state.profileLoaded', 'state.newProfile', 'state.passwordCleared',
    'state.passwordClearFailed', 'state.gatewayPasswordCleared', 'state.gatewayPasswordClearFailed', 'state.saved',
    'state.saveFailed', 'state.deleted', 'state.deleteFailed', 'state.connecting', 'state.linkUnknown',
    'state.connected', 'state.vncConnected', 'state.vncWindowOpened', 'state.vncClosed', 'state.connectFailed',
    'state.folderTwice',
  ],
  confirm: [
    'confirm.delete',
  ],
  field: [
    'field.name', 'field.namePlaceholder', 'field.protocol', 'field.host', 'field.hostPlaceholder',
    'field.username', 'field.domain', 'field.optional', 'field.password', 'field.passwordPlaceholder',
    'field.passwordNote',
  ],
  protocol: [
    'protocol.rdp', 'protocol.vnc', 'protocol.ssh', 'protocol.sftp', 'protocol.mosh',
  ],
  action: [
    'action.reveal', 'action.hide', 'action.remove', 'action.deleteProfile', 'action.saveProfile', 'action.connect',
  ],
  transport: [
    'transport.eyebrow', 'transport.title', 'transport.fallback', 'transport.udpPreferred',
    'transport.autoReconnect', 'transport.note',
  ],
  vnc: [
    'vnc.note', 'vnc.disconnect', 'vnc.passwordPrompt', 'vnc.passwordRequired', 'vnc.passwordHelp', 'vnc.cancel',
    'vnc.savePassword',
  ],
  ssh: [
    'ssh.terminal', 'ssh.terminalNote', 'ssh.terminal.xterm256', 'ssh.terminal.xterm', 'ssh.terminal.screen',
    'ssh.terminal.tmux', 'ssh.terminal.vt100', 'ssh.terminal.linux', 'ssh.disconnect', 'ssh.x11.enable',
    'ssh.x11.command', 'ssh.x11.commandPlaceholder', 'ssh.x11.commandNote', 'ssh.x11.closeXquartz', 'ssh.x11.note',
  ],
  terminal: [
    'terminal.port', 'terminal.error',
  ],
  sftp: [
    'sftp.note',
  ],
  mosh: [
    'mosh.note',
  ],
  unit: [
    'unit.port', 'unit.px',
  ],
  gateway: [
    'gateway.eyebrow', 'gateway.title', 'gateway.enable', 'gateway.host', 'gateway.hostNote', 'gateway.port',
    'gateway.username', 'gateway.domain', 'gateway.password', 'gateway.sameAsSession', 'gateway.passwordNote',
    'gateway.note',
  ],
  display: [
    'display.eyebrow', 'display.title', 'display.mode', 'display.mode.window', 'display.mode.workarea',
    'display.mode.fullscreen', 'display.width', 'display.height', 'display.resize', 'display.resize.dynamic',
    'display.resize.scale', 'display.resize.fixed', 'display.depth', 'display.depth.auto', 'display.depth.32',
    'display.depth.24', 'display.depth.16', 'display.depth.15', 'display.depth.8', 'display.depthNote',
    'display.resizeNote',
  ],
  session: [
    'session.eyebrow', 'session.title', 'session.keychain', 'session.clipboard', 'session.audio', 'session.printer',
    'session.smartcard', 'session.video', 'session.shares', 'session.addFolder', 'session.pickFolder',
    'session.shareFallbackName', 'session.noShares', 'session.shareName', 'session.removeShare', 'session.remove',
    'session.certificates', 'session.cert.prompt', 'session.cert.tofu', 'session.cert.ignore',
  ],
  help: [
    'help.eyebrow', 'help.title', 'help.close', 'help.targets.h', 'help.targets.body', 'help.ports.h',
    'help.ports.body', 'help.vnc.h', 'help.vnc.body', 'help.ssh.h', 'help.ssh.body', 'help.sftp.h',
    'help.sftp.body', 'help.mosh.h', 'help.mosh.body', 'help.gateway.h', 'help.gateway.body', 'help.udp.h',
    'help.udp.body', 'help.reconnect.h', 'help.reconnect.body', 'help.display.h', 'help.display.body',
    'help.files.h', 'help.files.body', 'help.folders.h', 'help.folders.body', 'help.limits.h', 'help.limits.body',
    'help.printer.h', 'help.printer.body', 'help.smartcard.h', 'help.smartcard.body', 'help.video.h',
    'help.video.body', 'help.security.h', 'help.security.body', 'help.appearance.h', 'help.appearance.body',
    'help.sorvane.h', 'help.sorvane.body',
  ],
  license: [
    'license.eyebrow', 'license.title', 'license.close', 'license.mit.h', 'license.mit.body', 'license.modules.h',
    'license.modules.body', 'license.novnc.h', 'license.novnc.body', 'license.source.h', 'license.source.body',
    'license.freerdp.h', 'license.freerdp.body',
  ],
  err: [
    'err.profileNeedsIdAndName', 'err.hostRequired', 'err.portRange', 'err.windowTooSmall', 'err.oddDimensions',
    'err.gatewayHostRequired', 'err.gatewayHostSpace', 'err.gatewayHostColon', 'err.gatewayPortRange',
    'err.shareNeedsNameAndPath', 'err.shareNoComma', 'err.badProfileId', 'err.emptyPassword', 'err.keychain',
    'err.keychainOnlyMacos', 'err.profileDirectory', 'err.profileFileUnreadable', 'err.profileFileInvalid',
    'err.profileWrite', 'err.profileLock', 'err.argumentLineBreak', 'err.xquartz', 'err.freerdpStart',
    'err.freerdpInput', 'err.freerdpExited', 'err.freerdpExitedUnexpectedly', 'err.rdpProfileRequired',
    'err.vncProfileRequired', 'err.vncAlreadyRunning', 'err.vncProxyStart', 'err.vncEmbeddedOnly',
    'err.vncDisconnected', 'err.sshProfileRequired', 'err.sshStart', 'err.sshNotRunning', 'err.sshAlreadyRunning',
    'err.sshWrite', 'err.sshResize', 'err.sshStop', 'err.sshTerminalInvalid', 'err.x11CommandInvalid',
    'err.xquartzNotInstalled', 'err.xquartzStart', 'err.xquartzNotReady', 'err.sshEmbeddedOnly',
    'err.terminalProfileRequired', 'err.sftpEmbeddedOnly', 'err.moshEmbeddedOnly', 'err.moshNotInstalled',
    'err.terminalClose', 'err.nameAndHostRequired',
  ],
};
