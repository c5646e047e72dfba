// "Clôtures": the X reading of the open day, "Clôturer la journée" (the Z),
// and the sealed daily closures page by page with each one's figures.
import { useEffect, useState } from "preact/hooks";
import { appelerAction } from "../../api";
import { Erreur, message, Modale, useEnvoi } from "../envoi";
import { euros } from "../vente/saisie";
import { BoutonImpression } from "../../impression/BoutonsImpression";
import { heureLocale, jourFrancais } from "./format";
import "../poste/poste.css";

const libellesMoyens: Record<string, string> = {
  cash: "Espèces",
  card: "Carte bancaire",
  check: "Chèque",
  transfer: "Virement",
  voucher: "Avoir",
  gift_card: "Carte cadeau",
  credit: "Ardoise",
  meal_voucher: "Titre-restaurant",
  meal_card: "Carte titre-restaurant",
  online: "En ligne",
};
const moyen = (m: string) => libellesMoyens[m] ?? m;
const cents = (v: unknown) => (typeof v === "number" ? v : typeof v === "string" && /^-?\d+$/.test(v) ? Number(v) : 0);
const bornes = (de: unknown, a: unknown) => (de == null ? "aucun ticket" : `n° ${de} à ${a}`);
const taux = (ppm: unknown) => `${(cents(ppm) / 10000).toLocaleString("fr-FR")} %`;

function TableTaux(p: { titre: string; lignes: any[] }) {
  if (!Array.isArray(p.lignes) || p.lignes.length === 0) return null;
  return (
    <table class="liste-simple" aria-label={p.titre}>
      <thead>
        <tr>
          <th>{p.titre}</th>
          <th class="montant">HT</th>
          <th class="montant">TVA</th>
          <th class="montant">TTC</th>
        </tr>
      </thead>
      <tbody>
        {p.lignes.map((l) => (
          <tr key={String(l.ratePpm)}>
            <td>{taux(l.ratePpm)}</td>
            <td class="montant">{euros(cents(l.htCents))}</td>
            <td class="montant">{euros(cents(l.vatCents))}</td>
            <td class="montant">{euros(cents(l.ttcCents))}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

function TableMoyens(p: { lignes: any[]; transactions?: Record<string, number> }) {
  if (!Array.isArray(p.lignes) || p.lignes.length === 0) return null;
  return (
    <table class="liste-simple" aria-label="Moyens de paiement">
      <thead>
        <tr>
          <th>Moyen de paiement</th>
          <th class="montant">Paiements</th>
          <th class="montant">Montant net</th>
        </tr>
      </thead>
      <tbody>
        {p.lignes.map((l) => (
          <tr key={l.method}>
            <td>{moyen(l.method)}</td>
            <td class="montant">{l.transactions ?? p.transactions?.[l.method] ?? "—"}</td>
            <td class="montant">{euros(cents(l.amountCents))}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

function LectureX(p: { x: any; surFermer: () => void }) {
  const x = p.x;
  return (
    <Modale titre="Lecture X">
      <p class="discret" style={{ margin: 0 }}>
        Journée du {jourFrancais(x.period)} — tickets {bornes(x.seqFrom, x.seqTo)}. Rien n’est scellé.
      </p>
      <table class="liste-simple" aria-label="Chiffres du jour">
        <tbody>
          <tr>
            <th>Ventes ({x.ticketCount})</th>
            <td class="montant">{euros(cents(x.salesTtcCents))}</td>
          </tr>
          <tr>
            <th>Retours ({x.refundCount})</th>
            <td class="montant">{euros(cents(x.refundsTtcCents))}</td>
          </tr>
          {cents(x.cartesCadeauVenduesTtcCents) !== 0 && (
            <tr>
              <th>Cartes cadeau vendues</th>
              <td class="montant">{euros(cents(x.cartesCadeauVenduesTtcCents))}</td>
            </tr>
          )}
          {x.theoreticalCashCents != null && (
            <tr>
              <th>Espèces attendues</th>
              <td class="montant">{euros(cents(x.theoreticalCashCents))}</td>
            </tr>
          )}
          {x.countedCashCents != null && (
            <tr>
              <th>Dernier comptage</th>
              <td class="montant">{euros(cents(x.countedCashCents))}</td>
            </tr>
          )}
        </tbody>
      </table>
      <TableTaux titre="TVA (nette des retours)" lignes={x.byRate} />
      <TableMoyens lignes={x.byPayment} />
      {Array.isArray(x.bySeller) && x.bySeller.length > 0 && (
        <table class="liste-simple" aria-label="Ventes par vendeur">
          <tbody>
            {x.bySeller.map((v: any) => (
              <tr key={v.operator}>
                <td>
                  {v.operator} ({v.ticketCount})
                </td>
                <td class="montant">{euros(cents(v.salesTtcCents))}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <BoutonImpression document="x" libelle="Imprimer la lecture X" reussi="Lecture X imprimée." />
      <div class="pied">
        <button class="bouton principal" onClick={p.surFermer}>
          Fermer
        </button>
      </div>
    </Modale>
  );
}

const listesCompte: [string, string][] = [
  ["reglements", "Règlements d’ardoise"],
  ["depots", "Dépôts d’avance"],
  ["rendus", "Avances rendues"],
];

// Money of the day outside the sales: customer accounts, indemnities, the drawer.
function HorsVentes(p: { cloture: any; impression: any }) {
  const lignes: [string, number][] = [];
  const compte = p.cloture?.compteClient ?? {};
  for (const [cle, libelle] of listesCompte)
    for (const l of Array.isArray(compte[cle]) ? compte[cle] : []) lignes.push([`${libelle} — ${moyen(l.method)}`, cents(l.amountCents)]);
  for (const l of Array.isArray(p.cloture?.indemnitesVersees) ? p.cloture.indemnitesVersees : [])
    lignes.push([`Indemnités versées — ${l.moyen}`, cents(l.amountCents)]);
  for (const l of Array.isArray(p.cloture?.indemnitesAnnulees) ? p.cloture.indemnitesAnnulees : [])
    lignes.push([`Indemnités annulées — ${l.moyen}`, cents(l.amountCents)]);
  const i = p.impression ?? {};
  if (i.fondMatinCents != null) lignes.push(["Fond de caisse du matin", cents(i.fondMatinCents)]);
  if (i.theoriqueCents != null) lignes.push(["Espèces attendues", cents(i.theoriqueCents)]);
  if (i.fondSoirCents != null) lignes.push(["Espèces comptées", cents(i.fondSoirCents)]);
  if (i.fondSoirCents != null && i.theoriqueCents != null) lignes.push(["Écart", cents(i.fondSoirCents) - cents(i.theoriqueCents)]);
  if (i.fondLendemainCents != null) lignes.push(["Laissé pour le lendemain", cents(i.fondLendemainCents)]);
  if (cents(i.encoursBoutiqueCents) !== 0) lignes.push(["Ardoises en cours (boutique)", cents(i.encoursBoutiqueCents)]);
  if (cents(i.avancesBoutiqueCents) !== 0) lignes.push(["Avances des clients (boutique)", cents(i.avancesBoutiqueCents)]);
  if (lignes.length === 0) return null;
  return (
    <table class="liste-simple" aria-label="Hors ventes et tiroir">
      <tbody>
        {lignes.map(([libelle, montant]) => (
          <tr key={libelle}>
            <th>{libelle}</th>
            <td class="montant">{euros(montant)}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

// The figures of one sealed Z (the answer of "detailCloture"): totals, VAT per
// rate, payments per method with their number, money outside the sales.
export function FiguresZ(p: { detail: any }) {
  const f = p.detail.figures;
  return (
    <>
      <p class="discret" style={{ margin: 0 }}>
        Journée fiscale du {jourFrancais(f.journeeFiscale)}
        {f.rectification &&
          ` (scellée au ${jourFrancais(f.rectification.journeeScellee)}, rectifiée le ${heureLocale(f.rectification.le)} : ${f.rectification.motif})`}{" "}
        —
        signée le {heureLocale(f.createdAtUtc)} — tickets {bornes(f.seqFrom, f.seqTo)}
      </p>
      <table class="liste-simple" aria-label="Chiffres de la clôture">
        <tbody>
          <tr>
            <th>Ventes hors cartes cadeau ({f.ticketCount})</th>
            <td class="montant">{euros(f.ventesNetCents)}</td>
          </tr>
          <tr>
            <th>Retours hors cartes cadeau ({f.refundCount})</th>
            <td class="montant">{euros(f.retoursNetCents)}</td>
          </tr>
          <tr>
            <th>Net</th>
            <td class="montant">{euros(f.netCents)}</td>
          </tr>
          <tr>
            <th>Grand total ventes / retours</th>
            <td class="montant">
              {euros(f.grandTotalSalesCents)} / {euros(f.grandTotalRefundsCents)}
            </td>
          </tr>
        </tbody>
      </table>
      <TableTaux titre="TVA des ventes" lignes={f.byRate} />
      <TableTaux titre="TVA des retours" lignes={f.byRateRefunds} />
      <TableMoyens lignes={f.byPayment} transactions={f.transactions} />
      <HorsVentes cloture={p.detail.cloture} impression={p.detail.impression} />
      <p class="discret" style={{ margin: 0 }}>
        Empreinte {f.hashDebut}… — signature {f.signatureDebut}… — caisse {f.registerId}, version {f.softwareVersion}
      </p>
    </>
  );
}

// Prints one sealed Z, the first time or again; at the end of the day, with
// the count that is about to close the drawer.
export const ImprimerZ = (p: { closureSeq: number; comptage?: { countedCents: number; fondProchaineOuvertureCents: number } }) => (
  <BoutonImpression
    document="z"
    args={{ closureSeq: p.closureSeq, ...(p.comptage ? { comptage: p.comptage } : {}) }}
    libelle="Imprimer le Z"
    reussi={`Clôture Z n° ${p.closureSeq} imprimée.`}
  />
);

function DetailZ(p: { closureSeq: number; surFermer: () => void }) {
  const [detail, setDetail] = useState<any>(null);
  const [erreur, setErreur] = useState<string | null>(null);
  useEffect(() => {
    appelerAction("detailCloture", { closureSeq: p.closureSeq }).then(setDetail, (e) => setErreur(message(e)));
  }, [p.closureSeq]);
  return (
    <Modale titre={`Clôture Z n° ${p.closureSeq}`}>
      <Erreur texte={erreur} />
      {detail?.figures && (
        <>
          <FiguresZ detail={detail} />
          <ImprimerZ closureSeq={p.closureSeq} />
        </>
      )}
      <div class="pied">
        <button class="bouton principal" onClick={p.surFermer}>
          Fermer
        </button>
      </div>
    </Modale>
  );
}

function ConfirmationZ(p: { surFermer: () => void; surScelle: (z: any) => void }) {
  const { erreur, occupe, executer } = useEnvoi();
  return (
    <Modale titre="Clôturer la journée">
      <p style={{ margin: 0 }}>
        La clôture Z scelle les ventes de la journée ouverte : elle ne se défait pas. Les tickets d’une journée suivante
        restent pour le Z suivant.
      </p>
      <Erreur texte={erreur} />
      <div class="pied">
        <button class="bouton" disabled={occupe} onClick={p.surFermer}>
          Annuler
        </button>
        <button
          class="bouton principal"
          disabled={occupe}
          onClick={() => executer(async () => p.surScelle(await appelerAction("closeZ")))}
        >
          Sceller le Z
        </button>
      </div>
    </Modale>
  );
}

export function Clotures() {
  const [pages, setPages] = useState<any[]>([]);
  const [suivant, setSuivant] = useState<number | null>(null);
  const [erreur, setErreur] = useState<string | null>(null);
  const [x, setX] = useState<any>(null);
  const [detail, setDetail] = useState<number | null>(null);
  const [confirmer, setConfirmer] = useState(false);
  const [info, setInfo] = useState<string | null>(null);
  const [scelle, setScelle] = useState<number | null>(null);

  function charger(avant: number | null) {
    appelerAction("listeClotures", avant === null ? {} : { avant }).then(
      (r: any) => {
        setPages((p) => (avant === null ? r.closures : [...p, ...r.closures]));
        setSuivant(typeof r.suivant === "number" ? r.suivant : null);
      },
      (e) => setErreur(message(e)),
    );
  }
  useEffect(() => charger(null), []);

  return (
    <div class="page">
      <h1>Clôtures</h1>
      <div class="rangee">
        <button class="bouton" onClick={() => appelerAction("lectureX").then(setX, (e) => setErreur(message(e)))}>
          Lecture X
        </button>
        <button class="bouton principal" onClick={() => setConfirmer(true)}>
          Clôturer la journée
        </button>
      </div>
      {info && (
        <p role="status" style={{ margin: 0 }}>
          {info}
        </p>
      )}
      {scelle !== null && <ImprimerZ closureSeq={scelle} />}
      <Erreur texte={erreur} />
      <section class="carte">
        {pages.length === 0 ? (
          <p class="discret" style={{ margin: 0 }}>
            Aucune clôture Z scellée.
          </p>
        ) : (
          <table class="liste-simple" aria-label="Clôtures Z">
            <thead>
              <tr>
                <th>Z</th>
                <th>Journée</th>
                <th>Tickets</th>
                <th class="montant">Ventes</th>
                <th class="montant">Retours</th>
                <th class="montant">Net</th>
              </tr>
            </thead>
            <tbody>
              {pages.map((z) => (
                <tr key={z.closureSeq} style={{ cursor: "pointer" }} onClick={() => setDetail(z.closureSeq)}>
                  <td>n° {z.closureSeq}</td>
                  <td>
                    {jourFrancais(z.journeeFiscale)}
                    {z.rectification && <span class="discret"> (scellée au {jourFrancais(z.rectification.journeeScellee)})</span>}
                  </td>
                  <td>{bornes(z.seqFrom, z.seqTo)}</td>
                  <td class="montant">{euros(z.ventesNetCents)}</td>
                  <td class="montant">{euros(z.retoursNetCents)}</td>
                  <td class="montant">{euros(z.netCents)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
        {suivant !== null && (
          <button class="bouton" onClick={() => charger(suivant)}>
            Clôtures plus anciennes
          </button>
        )}
      </section>
      {x && <LectureX x={x} surFermer={() => setX(null)} />}
      {detail !== null && <DetailZ closureSeq={detail} surFermer={() => setDetail(null)} />}
      {confirmer && (
        <ConfirmationZ
          surFermer={() => setConfirmer(false)}
          surScelle={(z) => {
            setConfirmer(false);
            setInfo(`Clôture Z n° ${z.closureSeq} scellée pour la journée du ${jourFrancais(z.period)}.`);
            setScelle(typeof z.closureSeq === "number" ? z.closureSeq : null);
            charger(null);
          }}
        />
      )}
    </div>
  );
}
