import { translate } from '../i18n/current';
import { cycleLanguage, cycleTheme, languageGlyph, languageSetting, themeGlyph, themeSetting } from './settings';

export function SettingSwitches() {
  const themeTitle = () => translate('side.themeTitle', { label: translate(`theme.${themeSetting()}`) });
  const languageTitle = () => translate('side.langTitle', { label: translate(`lang.${languageSetting()}`) });
  return (
    <div class="setting-switches">
      <button type="button" class="setting-switch theme-switch" title={themeTitle()} aria-label={themeTitle()} onClick={cycleTheme}>
        {themeGlyph(themeSetting())}
      </button>
      <button
        type="button"
        class="setting-switch lang-switch"
        title={languageTitle()}
        aria-label={languageTitle()}
        onClick={cycleLanguage}
      >
        {languageGlyph(languageSetting())}
      </button>
    </div>
  );
}
