// The main window's page. The chunks it stands on are declared first, core before the others.
import { t } from "../core/index";
import "../event/index";
import "../trigger-key/index";
import "../distribution/index";
import "../offers/index";
// The calling kit stays out of every page until calls fetch it (calls-kit.ts).
import "./calls-kit";
import { accountServer } from "./server";
import { fatalScreen, showScreen, signInScreen } from "./screens";

function start(root: Element): void {
  document.title = t("appName");
  if (!accountServer()) {
    showScreen(root, fatalScreen(t("notConfigured"), t("notConfiguredHint")));
    return;
  }
  showScreen(root, signInScreen());
}

const root = document.getElementById("app");
if (root) start(root);
