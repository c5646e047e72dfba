import { render } from "preact";
import "./style.css";
import { demarrerSynchronisationEtat } from "./api";
import { Racine } from "./Racine";

demarrerSynchronisationEtat();
render(<Racine />, document.getElementById("racine")!);
