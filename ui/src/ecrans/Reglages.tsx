// "Réglages": the person on shift and the way out, the till's version, the
// last synchronisation, and the screens that open from here rather than from
// the menu (each appears as soon as its screen is built).
import type { ComponentChildren } from "preact";
import { appelerAction, useEtat } from "../api";
import { afficherErreur } from "../erreurs";
import { ecransDeLaCaisse } from "./Coquille";
import { profilDe, useProfils } from "./ChoixProfil";
import { useGardePanier } from "./commun/GardePanier";
import { useAccesEcrans } from "./poste/acces";
import { EtatSynchro } from "./reseau/IndicateurReseau";
import "./poste/poste.css";

declare const __KIVANO_VERSION__: string;
const VERSION = typeof __KIVANO_VERSION__ === "string" ? __KIVANO_VERSION__ : "";

function Section(p: { titre: string; children: ComponentChildren }) {
  return (
    <section class="carte" aria-label={p.titre} style={{ display: "grid", gap: "12px", alignContent: "start" }}>
      <h2 style={{ margin: 0, fontSize: "1.2rem" }}>{p.titre}</h2>
      {p.children}
    </section>
  );
}

export function Reglages() {
  const etat = useEtat();
  const profil = profilDe(useProfils(), etat?.profileKey);
  const { garder, dialogue } = useGardePanier();
  const autres = ecransDeLaCaisse().filter((e) => e.horsMenu && !e.chemin.startsWith("/reglages"));
  const acces = useAccesEcrans(autres.map((e) => e.chemin));
  if (!etat) return null;
  const operateur = etat.operator;
  const ouverts = autres.filter((e) => acces?.[e.chemin] === true);
  const quitter = (action: "lockShift" | "logout") =>
    garder(
      action === "lockShift" ? { titre: "Verrouiller la caisse", verbe: "verrouiller" } : { titre: "Se déconnecter", verbe: "se déconnecter" },
      () => appelerAction(action).catch(afficherErreur),
    );
  return (
    <div class="page">
      <h1>Réglages</h1>
      <div style={{ display: "grid", gridTemplateColumns: "repeat(auto-fill, minmax(320px, 1fr))", gap: "16px" }}>
        <Section titre="Poste">
          <p style={{ margin: 0 }}>{operateur ? `${operateur.name} est au poste.` : "Personne n’est au poste."}</p>
          {operateur && (
            <div style={{ display: "flex", gap: "8px", flexWrap: "wrap" }}>
              <button class="bouton" onClick={() => quitter("lockShift")}>
                Verrouiller
              </button>
              <button class="bouton" onClick={() => quitter("logout")}>
                Se déconnecter
              </button>
            </div>
          )}
        </Section>
        <Section titre="Boutique">
          <dl style={{ margin: 0, display: "grid", gridTemplateColumns: "auto 1fr", gap: "4px 12px" }}>
            {etat.kivanoCommerceName && (
              <>
                <dt class="discret">Boutique</dt>
                <dd style={{ margin: 0 }}>{etat.kivanoCommerceName}</dd>
              </>
            )}
            {profil && (
              <>
                <dt class="discret">Commerce</dt>
                <dd style={{ margin: 0 }}>{profil.libelle}</dd>
              </>
            )}
            {etat.fiscal?.registerId && (
              <>
                <dt class="discret">Caisse</dt>
                <dd style={{ margin: 0, overflowWrap: "anywhere" }}>{etat.fiscal.registerId}</dd>
              </>
            )}
          </dl>
        </Section>
        <Section titre="Synchronisation">
          <EtatSynchro
            pied={
              <a class="bouton" href="#/reglages/synchronisation" style={{ display: "flex", alignItems: "center", textDecoration: "none" }}>
                Détails
              </a>
            }
          />
        </Section>
        <Section titre="Impression">
          <a class="bouton" href="#/reglages/ticket-imprimante" style={{ display: "flex", alignItems: "center", textDecoration: "none" }}>
            Ticket & imprimante
          </a>
          <p class="discret" style={{ margin: 0 }}>
            Imprimante de tickets, largeur du papier, tiroir, en-tête et pied du ticket.
          </p>
        </Section>
        <Section titre="Version">
          <p style={{ margin: 0 }}>Kivano POS {VERSION}</p>
        </Section>
        {ouverts.length > 0 && (
          <Section titre="Autres écrans">
            <nav aria-label="Autres écrans" style={{ display: "grid", gap: "8px" }}>
              {ouverts.map((e) => (
                <a key={e.chemin} class="bouton" href={`#${e.chemin}`} style={{ display: "flex", alignItems: "center", textDecoration: "none" }}>
                  {e.libelle}
                </a>
              ))}
            </nav>
          </Section>
        )}
      </div>
      {dialogue}
    </div>
  );
}
