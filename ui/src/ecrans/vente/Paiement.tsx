// The payment dialog: payment entries of one ticket (or one part of a split),
// the change to give back, and the validation once nothing remains to pay.
import { useEffect, useRef, useState } from "preact/hooks";
import { appelerAction, attendreSuivi, ErreurCaisse } from "../../api";
import { centsEnSaisie } from "../session/format";
import { Dialogue } from "./Dialogue";
import { PaveNumerique } from "../commun/PaveNumerique";
import {
  type Bon,
  type Entree,
  type Methode,
  LIBELLES,
  ajouter,
  ajouterBon,
  avertissementTitres,
  demi,
  reste,
  somme,
} from "./reglement";
import { euros } from "./saisie";
import { useScanDansChamp } from "./scanner";

const BONS_INDISPONIBLES = "Les avoirs et les cartes cadeaux ne sont pas encore disponibles sur cette caisse : choisissez un autre moyen de paiement.";

export interface PropsPaiement {
  titre?: string;
  totalCents: number;
  clientRattache: boolean;
  entreesInitiales?: Entree[];
  // Credit notes already engaged by the other parts of a split.
  engageAilleurs?: Map<string, number>;
  libelleValider?: string;
  surValider: (entrees: Entree[], renduCents: number) => Promise<void>;
  surFermer: () => void;
}

const BOUTONS: [Methode, string][] = [
  ["cash", "💶 Espèces"],
  ["card", "💳 Carte bancaire"],
  ["check", "🧾 Chèque"],
  ["transfer", "🏦 Virement"],
];

export function DialoguePaiement(p: PropsPaiement) {
  const [entrees, setEntrees] = useState<Entree[]>(p.entreesInitiales ?? []);
  const [texte, setTexte] = useState("");
  const [rendu, setRendu] = useState(0);
  const [message, setMessage] = useState("");
  const [avis, setAvis] = useState<string | null>(null);
  const [tr, setTr] = useState(false);
  const [bon, setBon] = useState<null | { code: string }>(null);
  const [enCours, setEnCours] = useState(false);
  const verrou = useRef(false);
  const champ = useRef<HTMLInputElement>(null);
  const r = reste(p.totalCents, entrees);
  // A free ticket (0,00 €) is paid with no entry.
  const solde = r === 0 && (entrees.length > 0 || p.totalCents === 0);

  const remplacer = (t: string) => {
    if (champ.current) champ.current.value = t;
    setTexte(t);
  };
  const refocaliser = () => setTimeout(() => champ.current?.focus(), 0);

  useEffect(() => {
    champ.current?.focus();
    const echap = (ev: KeyboardEvent) => {
      if (ev.key === "Escape" && !verrou.current) {
        ev.preventDefault();
        p.surFermer();
      }
    };
    window.addEventListener("keydown", echap);
    return () => window.removeEventListener("keydown", echap);
  }, []);

  const ajouterMethode = (m: Methode) => {
    const a = ajouter(p.totalCents, entrees, m, texte);
    if (!a.ok) {
      setMessage(a.message);
      refocaliser();
      return;
    }
    setEntrees([...entrees, a.entree]);
    setRendu(rendu + a.renduCents);
    setAvis(a.avis);
    setMessage("");
    setTr(false);
    remplacer("");
    refocaliser();
  };

  const chercherBon = async (code: string) => {
    const c = code.trim();
    if (!c) return;
    setMessage("");
    try {
      let trouve = await appelerAction<any>("consulterAvoir", { code: c });
      if (trouve?.enCours) {
        // Not on this till: the server looks it up in the network's notes.
        setMessage("Recherche du bon sur le serveur…");
        const s = await attendreSuivi("consultationAvoir", trouve.numero);
        setMessage("");
        if (s.etat !== "reussi") return setMessage(s.message ?? "Bon introuvable, déjà utilisé ou rattaché à un autre client.");
        trouve = s.bon;
      }
      const a = ajouterBon(p.totalCents, entrees, trouve, p.engageAilleurs?.get(trouve.avoirId) ?? 0);
      if (!a.ok) return setMessage(a.message);
      setEntrees([...entrees, a.entree]);
      setBon(null);
      refocaliser();
    } catch (e) {
      const m = e instanceof Error ? e.message : String(e);
      setMessage(e instanceof ErreurCaisse && m.startsWith("Action inconnue") ? BONS_INDISPONIBLES : m);
    }
  };

  const retirer = (i: number) => {
    setEntrees(entrees.filter((_, j) => j !== i));
    setRendu(0);
    setAvis(null);
    refocaliser();
  };

  const valider = async () => {
    if (!solde || verrou.current) return;
    verrou.current = true;
    setEnCours(true);
    setMessage("");
    try {
      await p.surValider(entrees, rendu);
    } catch (e) {
      setMessage(e instanceof Error ? e.message : String(e));
      verrou.current = false;
      setEnCours(false);
      refocaliser();
    }
  };

  const scan = (code: string) => {
    if (/^BON-/i.test(code)) {
      setBon({ code });
      void chercherBon(code);
    } else setMessage(`Code scanné ignoré pendant le paiement : ${code}.`);
  };
  const toucheChamp = useScanDansChamp(() => champ.current?.value ?? texte, remplacer, scan);

  const surTouche = (ev: KeyboardEvent) => {
    if (toucheChamp(ev)) return;
    if (ev.key !== "Enter") return;
    ev.preventDefault();
    if (solde) void valider();
    else ajouterMethode("cash");
  };

  const raccourci = (cents: number) => {
    remplacer(cents > 0 ? centsEnSaisie(cents) : "");
    setMessage("");
    refocaliser();
  };

  const titres = avertissementTitres(entrees);
  const libelleValider = p.libelleValider ?? "Valider l’encaissement";
  return (
    <Dialogue
      titre={p.titre ?? "Paiement"}
      classe="paiement"
      gardeFond
      surFermer={() => !verrou.current && p.surFermer()}
      pied={
        <>
          <span class="paiement-aide">Entrée : ajoute le montant tapé en espèces, puis valide une fois soldé. Échap : fermer.</span>
          <button class="bouton principal" disabled={!solde || enCours} onClick={() => void valider()}>
            {solde ? libelleValider : "Compléter le paiement"}
          </button>
        </>
      }
    >
      <div class="paiement-corps">
        <div class="paiement-gauche">
          <dl class="paiement-totaux">
            <div>
              <dt>Total</dt>
              <dd data-paiement-total>{euros(p.totalCents)}</dd>
            </div>
            <div>
              <dt>Déjà payé</dt>
              <dd>{euros(somme(entrees))}</dd>
            </div>
            <div class="paiement-reste">
              {r > 0 ? (
                <>
                  <dt>Reste à payer</dt>
                  <dd data-reste>{euros(r)}</dd>
                </>
              ) : (
                <dt>Soldé ✓</dt>
              )}
            </div>
          </dl>
          {entrees.length > 0 && (
            <ul class="paiement-entrees" aria-label="Paiements">
              {entrees.map((e, i) => (
                <li>
                  <span>
                    {LIBELLES[e.method]} {euros(e.amountCents)}
                    {e.excedentNonRenduCents ? <small> dont {euros(e.excedentNonRenduCents)} non rendu</small> : null}
                  </span>
                  <button class="bouton" aria-label={`Retirer le paiement ${LIBELLES[e.method]} ${euros(e.amountCents)}`} onClick={() => retirer(i)}>
                    ✕
                  </button>
                </li>
              ))}
            </ul>
          )}
          <label class="champ">
            Montant — pour les espèces, saisir ce que le client DONNE
            <input
              ref={champ}
              type="text"
              inputMode="decimal"
              autoComplete="off"
              placeholder={r > 0 ? centsEnSaisie(r) : ""}
              value={texte}
              onInput={(e) => setTexte((e.target as HTMLInputElement).value)}
              onKeyDown={surTouche}
            />
          </label>
          <div class="paiement-raccourcis">
            <button class="bouton" onClick={() => raccourci(r)}>
              Tout
            </button>
            <button class="bouton" onClick={() => raccourci(demi(r))}>
              ½ du reste
            </button>
            <button class="bouton" onClick={() => raccourci(demi(p.totalCents))}>
              ½ du total
            </button>
            <button class="bouton" aria-label="Effacer le montant" onClick={() => raccourci(0)}>
              ↺
            </button>
          </div>
          {message && (
            <div class="message" role="alert">
              {message}
            </div>
          )}
          {avis && <div class="avertissement">{avis}</div>}
          {titres && <div class="avertissement">{titres}</div>}
        </div>
        <div class="paiement-droite">
          {bon ? (
            <form
              class="paiement-bon"
              onSubmit={(e) => {
                e.preventDefault();
                void chercherBon(bon.code);
              }}
            >
              <label class="champ">
                Code du bon — scannez-le, ou tapez-le
                <input
                  autoFocus
                  autoComplete="off"
                  placeholder="BON-XXXX-XXXX (ou n° AVR-… d’un ancien avoir)"
                  value={bon.code}
                  onInput={(e) => setBon({ code: (e.target as HTMLInputElement).value })}
                />
              </label>
              <div class="paiement-moyens">
                <button class="bouton principal" type="submit">
                  Appliquer le bon
                </button>
                <button class="bouton" type="button" onClick={() => (setBon(null), setMessage(""), refocaliser())}>
                  Retour
                </button>
              </div>
            </form>
          ) : tr ? (
            <div class="paiement-moyens" role="group" aria-label="Titre-restaurant">
              <button class="bouton" disabled={r === 0} onClick={() => ajouterMethode("meal_voucher")}>
                🧾 Papier
              </button>
              <button class="bouton" disabled={r === 0} onClick={() => ajouterMethode("meal_card")}>
                💳 Carte
              </button>
              <button class="bouton" onClick={() => (setTr(false), refocaliser())}>
                Retour
              </button>
            </div>
          ) : (
            <div class="paiement-moyens" role="group" aria-label="Moyens de paiement">
              {BOUTONS.map(([m, l]) => (
                <button class="bouton" disabled={r === 0} onClick={() => ajouterMethode(m)}>
                  {l}
                </button>
              ))}
              <button class="bouton" disabled={r === 0} onClick={() => setTr(true)}>
                🍽️ TR
              </button>
              <button class="bouton" disabled={r === 0} onClick={() => (setBon({ code: "" }), setMessage(""))}>
                🎟️ Avoir
              </button>
              <button class="bouton" disabled={r === 0} onClick={() => (setBon({ code: "" }), setMessage(""))}>
                🎁 Carte cadeau
              </button>
              {p.clientRattache && (
                <button class="bouton" disabled={r === 0} onClick={() => ajouterMethode("credit")}>
                  📒 Compte client
                </button>
              )}
            </div>
          )}
          <PaveNumerique enLigne />
          <div class="paiement-rendu">
            <span>Rendu monnaie</span>
            <strong data-rendu>{euros(rendu)}</strong>
          </div>
        </div>
      </div>
    </Dialogue>
  );
}
