import { render } from 'solid-js/web';
import './styles.css';
import { AppShell } from './frame/AppShell';

render(() => <AppShell />, document.getElementById('root')!);
