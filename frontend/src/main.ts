import App from './App.vue';
import { uiBootstrap } from './bootstrap';
import { connectBridge } from './platform/bridge';

connectBridge();
uiBootstrap(App);
