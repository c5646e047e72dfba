// "Qui prend le poste ?": the active cashiers as large tiles. A cashier
// without a code takes the shift on a tap; otherwise the code pad opens. A
// badge read anywhere on the screen takes the shift too.
import { useEffect, useRef, useState } from "preact/hooks";
import { appelerAction, useEtat } from "../../api";
import { message } from "../envoi";
import { declarerEcranPorte } from "../Porte";
import { useLecteurBadge } from "./badge";
import { aUnCode, type Caissier, initiales } from "./caissier";
import { PaveCode } from "./PaveCode";
import "./poste.css";


export function PriseDePoste() {
  const etat = useEtat();
  const [choisi, setChoisi] = useState<Caissier | null>(null);
  const [erreur, setErreur] = useState<string | null>(null);
  const [erreurPave, setErreurPave] = useState<string | null>(null);
  const [occupe, setOccupe] = useState(false);

  async function prendre(c: Caissier, pin: string) {
    setOccupe(true);
    try {
      await appelerAction("takeShift", { cashierId: c.id, pin });
    } catch (e) {
      if (pin) setErreurPave(message(e));
      else setErreur(message(e));
    } finally {
      setOccupe(false);
    }
  }

  async function badge(code: string) {
    setOccupe(true);
    try {
      await appelerAction("takeShiftParBadge", { badge: code });
    } catch (e) {
      if (choisi) setErreurPave(message(e));
      else setErreur(message(e));
    } finally {
      setOccupe(false);
    }
  }
  useLecteurBadge(!occupe, badge);

  const caissiers = ((etat?.cashiers ?? []) as Caissier[]).filter((c) => c && c.active !== false);
  // Keyboard only: once the tiles show, the first has the focus (Enter takes
  // the shift, Tab moves on) — unless something else already has it or a dialog is open.
  const tuilesVues = useRef(false);
  useEffect(() => {
    if (tuilesVues.current || caissiers.length === 0) return;
    tuilesVues.current = true;
    const actif = document.activeElement;
    if ((!actif || actif === document.body) && !document.querySelector("[role=dialog]"))
      document.querySelector<HTMLElement>(".poste-tuile")?.focus();
  }, [caissiers.length]);

  function toucher(c: Caissier) {
    setErreur(null);
    setErreurPave(null);
    if (aUnCode(c)) setChoisi(c);
    else void prendre(c, "");
  }

  return (
    <div class="poste-ecran">
      <header>
        <h1>Qui prend le poste ?</h1>
        <p style={{ margin: 0, color: "var(--discret)" }}>Touchez votre nom, ou passez votre badge.</p>
      </header>
      {erreur && (
        <p class="poste-message" role="alert">
          {erreur}
        </p>
      )}
      {caissiers.length === 0 ? (
        <p style={{ textAlign: "center", color: "var(--discret)" }}>
          Aucun caissier actif sur cette caisse. Passez votre badge, ou demandez à votre responsable de vous ajouter.
        </p>
      ) : (
        <div class="poste-tuiles">
          {caissiers.map((c) => (
            <button
              key={c.id}
              class="bouton carte poste-tuile"
              data-caissier={c.id}
              disabled={occupe}
              onClick={() => toucher(c)}
            >
              <span class="poste-initiales" aria-hidden="true">
                {initiales(c.name ?? "")}
              </span>
              <strong>{c.name?.trim() || "Caissier"}</strong>
              {c.role === "manager" && <small style={{ color: "var(--discret)" }}>Responsable</small>}
            </button>
          ))}
        </div>
      )}
      {choisi && (
        <div class="modale-fond" data-dialogue-ouvert>
          <div class="modale" role="dialog" aria-label={`Code de ${choisi.name}`} style={{ justifyItems: "center" }}>
            <h2>{choisi.name}</h2>
            <PaveCode
              occupe={occupe}
              message={erreurPave}
              surValider={(code) => prendre(choisi, code)}
              surAnnuler={() => {
                setChoisi(null);
                setErreurPave(null);
              }}
            />
          </div>
        </div>
      )}
    </div>
  );
}

declarerEcranPorte("shift", PriseDePoste);
