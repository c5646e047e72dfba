import { render } from "preact";
import "./style.css";
import { demarrerSynchronisationEtat } from "./api";
import { Racine } from "./Racine";
import { installerRapporteurFenetre } from "./ecrans/reseau/rapporteur";
import { typeFenetre } from "./routeur";
import { installerTypographie } from "./typographie";

demarrerSynchronisationEtat();
// Uncaught errors of the main window go to the diagnostic report of the signal.
if (typeFenetre() === "principale") installerRapporteurFenetre();
installerTypographie();
render(<Racine />, document.getElementById("racine")!);
