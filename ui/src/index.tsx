import { render } from 'solid-js/web';
import './styles.css';
import { AppShell } from './frame/AppShell';
import { initLanguage, initTheme } from './frame/settings';

initTheme();
initLanguage();
render(() => <AppShell />, document.getElementById('root')!);
