import App from './App.vue';
import { uiBootstrap } from './bootstrap';
import { preloadBundledFont } from './lib/terminalFont';
import { connectBridge } from './platform/bridge';

preloadBundledFont();
connectBridge();
uiBootstrap(App);
