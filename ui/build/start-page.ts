// The start page is fixed markup: the shell serves it byte for byte and the policy hashes are computed over it,
// so it is written out here instead of being left to the bundler's HTML rewriting.
export function makeStartPage(scriptPath: string, styleSheetPath: string): string {
  return (
    '<!doctype html>\n' +
    '<html lang="de">\n' +
    '  <head>\n' +
    '    <meta charset="UTF-8" />\n' +
    '    <meta name="viewport" content="width=device-width, initial-scale=1.0" />\n' +
    '    <meta name="description" content="VelmoraRDP – native RDP, VNC and SSH connection manager for macOS" />\n' +
    '    <title>VelmoraRDP</title>\n' +
    `    <script type="module" crossorigin src="${scriptPath}"></script>\n` +
    `    <link rel="stylesheet" crossorigin href="${styleSheetPath}">\n` +
    '  </head>\n' +
    '\n' +
    '  <body>\n' +
    '    <div id="root"></div>\n' +
    '\n' +
    '  </body>\n' +
    '</html>\n'
  );
}
