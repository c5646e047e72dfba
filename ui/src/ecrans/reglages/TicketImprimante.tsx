// "Ticket & imprimante": the receipt printer (network address or installed
// printer), the paper, what happens after a sale, the ticket's header and
// footer, and a test print. Enter saves, Esc goes back to the settings.
import { useEffect, useRef, useState } from "preact/hooks";
import { appelerAction, appelerCommande } from "../../api";
import { dansLApplication, imprimer } from "../../impression/envoi";
import { naviguer } from "../../routeur";
import { Erreur, message } from "../envoi";
import "../poste/poste.css";

interface Formulaire {
  printerTransport: "network" | "usb";
  printerHost: string;
  printerPort: string;
  printerName: string;
  paperWidthMm: 58 | 80;
  printerCols: string;
  openDrawerOnCash: boolean;
  autoPrintTicket: boolean;
  shopName: string;
  addressLine1: string;
  addressLine2: string;
  phone: string;
  siret: string;
  vatNumber: string;
  footerText: string;
  qrUrl: string;
  qrLabel: string;
}

const textesEntete: [keyof Formulaire, string][] = [
  ["shopName", "Nom de la boutique"],
  ["addressLine1", "Adresse"],
  ["addressLine2", "Code postal et ville"],
  ["phone", "Téléphone"],
  ["siret", "SIRET"],
  ["vatNumber", "N° de TVA"],
  ["footerText", "Message en bas du ticket"],
  ["qrUrl", "Lien du QR code (avis, site…)"],
  ["qrLabel", "Texte au-dessus du QR code"],
];

function depuis(r: any): Formulaire {
  return {
    printerTransport: r.printerTransport === "usb" ? "usb" : "network",
    printerHost: r.printerHost ?? "",
    printerPort: String(r.printerPort ?? 9100),
    printerName: r.printerName ?? "",
    paperWidthMm: r.paperWidthMm === 58 ? 58 : 80,
    printerCols: r.printerCols === null || r.printerCols === undefined ? "" : String(r.printerCols),
    openDrawerOnCash: r.openDrawerOnCash !== false,
    autoPrintTicket: r.autoPrintTicket === true,
    shopName: r.shopName ?? "",
    addressLine1: r.addressLine1 ?? "",
    addressLine2: r.addressLine2 ?? "",
    phone: r.phone ?? "",
    siret: r.siret ?? "",
    vatNumber: r.vatNumber ?? "",
    footerText: r.footerText ?? "",
    qrUrl: r.qrUrl ?? "",
    qrLabel: r.qrLabel ?? "",
  };
}

// The record the till checks; a number typed wrongly goes as typed so that
// the till's refusal names it.
function versReglages(f: Formulaire): Record<string, unknown> {
  const entier = (t: string) => (/^\s*\d+\s*$/.test(t) ? Number(t) : t);
  return {
    ...f,
    printerPort: entier(f.printerPort),
    printerCols: f.printerCols.trim() === "" ? null : entier(f.printerCols),
  };
}

export function TicketImprimante() {
  const [f, setF] = useState<Formulaire | null>(null);
  const [imprimantes, setImprimantes] = useState<string[]>([]);
  const [erreur, setErreur] = useState<string | null>(null);
  const [info, setInfo] = useState<string | null>(null);
  const [occupe, setOccupe] = useState(false);
  const premier = useRef<HTMLInputElement>(null);

  async function listerImprimantes() {
    if (!dansLApplication()) return setImprimantes([]);
    try {
      const liste = await appelerCommande<string[]>("list_printers");
      setImprimantes(Array.isArray(liste) ? liste : []);
    } catch {
      setImprimantes([]);
    }
  }

  useEffect(() => {
    appelerAction("reglagesImpression").then((r) => setF(depuis(r)), (e) => setErreur(message(e)));
    void listerImprimantes();
    const echap = (ev: KeyboardEvent) => {
      if (ev.key === "Escape" && !document.querySelector("[data-dialogue-ouvert]")) naviguer("/reglages");
    };
    window.addEventListener("keydown", echap);
    return () => window.removeEventListener("keydown", echap);
  }, []);
  useEffect(() => {
    if (f) premier.current?.focus();
  }, [f === null]);

  if (!f) return <div class="page">{erreur ? <Erreur texte={erreur} /> : <p class="discret">Chargement des réglages…</p>}</div>;
  const maj = (modif: Partial<Formulaire>) => {
    setF({ ...f, ...modif });
    setInfo(null);
  };
  const texte = (cle: keyof Formulaire) => (e: Event) => maj({ [cle]: (e.target as HTMLInputElement).value } as Partial<Formulaire>);

  async function enregistrer(): Promise<boolean> {
    setOccupe(true);
    setErreur(null);
    setInfo(null);
    try {
      setF(depuis(await appelerAction("enregistrerReglagesImpression", { reglages: versReglages(f!) })));
      setInfo("Réglages enregistrés.");
      return true;
    } catch (e) {
      setErreur(message(e));
      return false;
    } finally {
      setOccupe(false);
    }
  }

  async function test() {
    if (!(await enregistrer())) return;
    setOccupe(true);
    try {
      const r = await imprimer("test");
      if (r.ok) setInfo("Ticket de test envoyé à l’imprimante.");
      else setErreur(r.message ?? null);
    } catch (e) {
      setErreur(message(e));
    } finally {
      setOccupe(false);
    }
  }

  const usb = f.printerTransport === "usb";
  const choixListe = imprimantes.includes(f.printerName) || f.printerName === "" ? imprimantes : [f.printerName, ...imprimantes];
  return (
    <form
      class="page reglages-impression"
      aria-label="Ticket & imprimante"
      onSubmit={(e) => {
        e.preventDefault();
        void enregistrer();
      }}
      style={{ gap: "16px" }}
    >
      <h1>Ticket & imprimante</h1>
      <div style={{ display: "flex", gap: "8px", flexWrap: "wrap" }}>
        <button type="submit" class="bouton principal" disabled={occupe}>
          Enregistrer
        </button>
        <button type="button" class="bouton" disabled={occupe} onClick={() => void test()}>
          🖨️ Imprimer un ticket de test
        </button>
        <button type="button" class="bouton" disabled={occupe} onClick={() => naviguer("/reglages")}>
          Retour
        </button>
      </div>
      <Erreur texte={erreur} />
      {info && <p role="status" style={{ margin: 0 }}>{info}</p>}
      <fieldset class="carte" style={{ display: "grid", gap: "12px", border: "1px solid var(--bord)" }}>
        <legend>Imprimante de tickets</legend>
        <div class="choix-segment" role="radiogroup" aria-label="Raccordement de l’imprimante">
          {(["network", "usb"] as const).map((t) => (
            <label key={t} class="bouton" style={{ display: "flex", alignItems: "center", gap: "8px" }}>
              <input ref={t === "network" ? premier : undefined} type="radio" name="transport" checked={f.printerTransport === t} onChange={() => maj({ printerTransport: t })} />
              {t === "network" ? "Réseau (adresse IP)" : "USB (imprimante installée)"}
            </label>
          ))}
        </div>
        {usb ? (
          <div style={{ display: "flex", gap: "8px", alignItems: "end", flexWrap: "wrap" }}>
            <label class="champ" style={{ flex: "1 1 260px" }}>
              Imprimante
              <select value={f.printerName} onChange={texte("printerName")}>
                <option value="">— Choisir une imprimante —</option>
                {choixListe.map((n) => (
                  <option key={n} value={n}>
                    {n}
                  </option>
                ))}
              </select>
            </label>
            <button type="button" class="bouton" onClick={() => void listerImprimantes()}>
              Actualiser la liste
            </button>
            {imprimantes.length === 0 && <p class="discret" style={{ margin: 0, flexBasis: "100%" }}>Aucune imprimante installée n’a été trouvée sur ce poste.</p>}
          </div>
        ) : (
          <div style={{ display: "grid", gridTemplateColumns: "minmax(0, 2fr) minmax(0, 1fr)", gap: "12px" }}>
            <label class="champ">
              Adresse IP de l’imprimante
              <input type="text" inputMode="decimal" placeholder="192.168.1.50" value={f.printerHost} onInput={texte("printerHost")} />
            </label>
            <label class="champ">
              Port
              <input type="text" inputMode="numeric" value={f.printerPort} onInput={texte("printerPort")} />
            </label>
          </div>
        )}
        <div style={{ display: "flex", gap: "12px", flexWrap: "wrap", alignItems: "end" }}>
          <div class="champ">
            Largeur du papier
            <div class="choix-segment" role="radiogroup" aria-label="Largeur du papier">
              {([80, 58] as const).map((l) => (
                <label key={l} class="bouton" style={{ display: "flex", alignItems: "center", gap: "8px" }}>
                  <input type="radio" name="papier" checked={f.paperWidthMm === l} onChange={() => maj({ paperWidthMm: l })} />
                  {l} mm
                </label>
              ))}
            </div>
          </div>
          <label class="champ">
            Colonnes (vide : selon le papier)
            <input type="text" inputMode="numeric" style={{ width: "10ch" }} value={f.printerCols} onInput={texte("printerCols")} />
          </label>
        </div>
      </fieldset>
      <fieldset class="carte" style={{ display: "grid", gap: "8px", border: "1px solid var(--bord)" }}>
        <legend>Après une vente</legend>
        <label style={{ display: "flex", gap: "8px", alignItems: "center" }}>
          <input type="checkbox" checked={f.autoPrintTicket} onChange={(e) => maj({ autoPrintTicket: (e.target as HTMLInputElement).checked })} />
          Imprimer le ticket automatiquement
        </label>
        <label style={{ display: "flex", gap: "8px", alignItems: "center" }}>
          <input type="checkbox" checked={f.openDrawerOnCash} onChange={(e) => maj({ openDrawerOnCash: (e.target as HTMLInputElement).checked })} />
          Ouvrir le tiroir après un paiement en espèces
        </label>
      </fieldset>
      <fieldset class="carte" style={{ display: "grid", gridTemplateColumns: "repeat(auto-fill, minmax(240px, 1fr))", gap: "12px", border: "1px solid var(--bord)" }}>
        <legend>En-tête et pied du ticket</legend>
        {textesEntete.map(([cle, libelle]) => (
          <label key={cle} class="champ">
            {libelle}
            <input type="text" value={f[cle] as string} onInput={texte(cle)} />
          </label>
        ))}
      </fieldset>
    </form>
  );
}
