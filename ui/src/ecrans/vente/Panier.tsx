// The cart panel: lines with quantities and discounts, the recap with VAT
// per rate and "Total TTC", ticket discounts, parking and the on-site switch.
import { useEffect, useState } from "preact/hooks";
import { appelerAction, type Etat } from "../../api";
import { afficherErreur } from "../../erreurs";
import { profilDe, useProfils } from "../ChoixProfil";
import { DialogueQuantiteLigne, DialogueRemiseLigne, DialogueRemiseTicket } from "./dialogues";
import { Dialogue } from "./Dialogue";
import { DialogueClients, DialogueFicheClient, soldeFidelite } from "./Clients";
import { DialogueDiviser } from "./Diviser";
import { DialoguePaiement } from "./Paiement";
import type { Entree } from "./reglement";
import { type Encaissement, DialogueVenteEncaissee } from "./VenteEncaissee";
import { euros, prixFin, quantite, libelleUnite } from "./saisie";

// A reward the attached customer can claim now (full stamp card, or enough points).
function carteRemplie(client: any, config: any): boolean {
  if ((client.programType ?? config?.programType) === "stamps") {
    const total = config?.stamps?.total ?? 0;
    return total > 0 && (client.stamps ?? 0) >= total;
  }
  return (config?.rewards ?? []).some((r: any) => (r.pointsRequired ?? 0) <= (client.points ?? 0));
}

const agir = (nom: string, args: Record<string, unknown> = {}) => appelerAction(nom, args).catch(afficherErreur);

const detail = (genre: string) => genre === "ht" || genre === "tva" || genre === "eco";
const montantRecap = (r: { genre: string; montantCents: number; sansEffet?: boolean }) =>
  r.sansEffet ? "sans effet" : r.genre.startsWith("remise") || r.genre === "promo" || r.genre === "totalRemises" ? `−${euros(r.montantCents)}` : euros(r.montantCents);

export function PanierVente({ etat }: { etat: Etat }) {
  const cart: any[] = etat.cart ?? [];
  // Recomputed by the till whenever the cart, its discounts, the mode or the promotions change.
  const recap = etat.recapPanier;
  const [dialogue, setDialogue] = useState<
    | null
    | { genre: "qte" | "remise"; ligne: any }
    | { genre: "ticket" }
    | { genre: "attente" }
    | { genre: "paiement" }
    | { genre: "diviser" }
    | { genre: "encaissee"; encaissement: Encaissement }
    | { genre: "clients" }
    | { genre: "fiche"; id: string }
  >(null);
  const surPlace = etat.draftOnSite ?? etat.onSite;
  // The eat-in switch belongs to the profiles with the eat-in module only.
  const avecSurPlace = !!profilDe(useProfils(), etat.profileKey)?.modules.onSitePickup;
  // The line whose less frequent actions (discount, original price) are shown.
  const [ouverte, setOuverte] = useState<string | null>(null);
  const remises = etat.remisesPredefinies ?? [];
  const enAttente: any[] = etat.parkedCarts ?? [];
  const promo = new Set(recap?.pricing.matchedKeys ?? []);
  const totalCents = cart.length > 0 && recap ? recap.totals.totalCents : null;
  const client: any = etat.customer;
  const clientRattache = !!client;
  const payer = () => totalCents !== null && setDialogue({ genre: "paiement" });
  const encaisser = async (entrees: Entree[], renduCents: number) => {
    const ticket = await appelerAction<any>("checkout", { payments: entrees });
    setDialogue({ genre: "encaissee", encaissement: { totalCents: totalCents ?? 0, renduCents, tickets: [ticket ?? {}] } });
  };
  // F9 opens the payment, F6 the customer picker, from anywhere on the sale screen.
  useEffect(() => {
    const touche = (ev: KeyboardEvent) => {
      if (dialogue || document.querySelector("[data-dialogue-ouvert]")) return;
      if (ev.key === "F9") {
        ev.preventDefault();
        payer();
      } else if (ev.key === "F6") {
        ev.preventDefault();
        setDialogue({ genre: "clients" });
      }
    };
    window.addEventListener("keydown", touche);
    return () => window.removeEventListener("keydown", touche);
  });
  const totaux = new Map<string, number>();
  for (const l of recap?.lignes ?? []) totaux.set(l.key, (totaux.get(l.key) ?? 0) + l.lineTotalCents);
  return (
    <section class="vente-panier" aria-label="Panier">
      <div class="vente-panier-entete">
        {avecSurPlace && (
          <div class="interrupteur" role="group" aria-label="Consommation">
            <button class={surPlace ? "actif" : ""} onClick={() => agir("setOnSite", { onSite: true })}>
              Sur place
            </button>
            <button class={!surPlace ? "actif" : ""} onClick={() => agir("setOnSite", { onSite: false })}>
              À emporter
            </button>
          </div>
        )}
        <strong class="vente-panier-titre">{cart.length === 0 ? "Panier" : `Panier · ${cart.length} ligne${cart.length > 1 ? "s" : ""}`}</strong>
        {!client && (
          <button
            class="bouton"
            onClick={() => setDialogue({ genre: "clients" })}
            title="Client de la vente : carte, téléphone ou nom (raccourci F6)"
            aria-label="Client de la vente : carte, téléphone ou nom"
          >
            👤 Client
          </button>
        )}
        <button class="bouton" onClick={() => setDialogue({ genre: "attente" })}>
          En attente ({enAttente.length})
        </button>
      </div>
      {client && (
        <div class="vente-client" aria-label="Client">
            <span style={{ flex: 1 }}>
              👤 <strong>{client.name}</strong>{" "}
              <small class="discret" data-fidelite>
                {soldeFidelite(client, etat.fideliteConfig)}
                {client.palier ? ` · ${client.palier}` : ""}
              </small>
            </span>
            {etat.recompensesEnAttente ? (
              <span class="badge" data-recompense>
                🎁 {(etat.recompensesEnAttente as any).libelle} × {(etat.recompensesEnAttente as any).nombre}
              </span>
            ) : (
              carteRemplie(client, etat.fideliteConfig) && (
                <button class="bouton" onClick={() => agir("reserverRecompenses", { nombre: 1 })}>
                  🎁 Offrir la récompense
                </button>
              )
            )}
            <button class="bouton" onClick={() => setDialogue({ genre: "fiche", id: client.id })}>
              Fiche
            </button>
            <button class="bouton" aria-label="Retirer le client" onClick={() => agir("detachCustomer")}>
              ✕
            </button>
        </div>
      )}
      <div class="vente-lignes">
        {cart.length === 0 && <p style={{ color: "var(--discret)" }}>Panier vide : touchez un article ou scannez un code-barres.</p>}
        {cart.map((l) => {
          const remise = recap?.pricing.perLineCents[l.key] ?? 0;
          const mesure = l.byMeasure;
          return (
            <div class={`ligne ${ouverte === l.key ? "ouverte" : ""}`} data-cle={l.key}>
              <div class="ligne-haut">
                <button
                  class="ligne-libelle"
                  aria-expanded={ouverte === l.key}
                  title="Remise et autres actions sur la ligne"
                  onClick={() => setOuverte(ouverte === l.key ? null : l.key)}
                >
                  <span class="ligne-nom" title={l.label}>
                    {l.emoji && <span class="emoji-ligne" aria-hidden="true">{l.emoji} </span>}
                    {l.label}
                    {promo.has(l.key) && <span class="badge"> Promo</span>}
                    {l.prixOrigineCents !== undefined && <span class="badge"> Majoré</span>}
                  </span>
                  <small class="discret">
                    {mesure && `${quantite(l.qtyMilli)} ${libelleUnite[l.unit] ?? l.unit} `}× {l.unitPriceMilliCents !== undefined ? prixFin(l.unitPriceMilliCents) : euros(l.unitPriceCents)}
                  </small>
                </button>
                {!mesure && (
                  <span class="ligne-qte">
                    <button class="bouton" aria-label={`Retirer un ${l.label}`} onClick={() => agir("setQty", { key: l.key, delta: -1 })}>
                      −
                    </button>
                    <button class="bouton" aria-label={`Quantité ${l.label}`} onClick={() => setDialogue({ genre: "qte", ligne: l })}>
                      {quantite(l.qtyMilli)}
                    </button>
                    <button class="bouton" aria-label={`Ajouter un ${l.label}`} onClick={() => agir("setQty", { key: l.key, delta: 1 })}>
                      +
                    </button>
                  </span>
                )}
                <strong class="ligne-total">{totaux.has(l.key) ? euros(totaux.get(l.key)!) : ""}</strong>
                <button class="bouton ligne-retirer" aria-label={`Supprimer ${l.label}`} title="Retirer la ligne" onClick={() => agir("removeLine", { key: l.key })}>
                  ×
                </button>
              </div>
              {ouverte === l.key && (
                <div class="ligne-bas">
                  {!l.acompteDeduit && (
                    <button class="bouton" onClick={() => setDialogue({ genre: "remise", ligne: l })}>
                      Remise
                    </button>
                  )}
                  {l.prixOrigineCents !== undefined && (
                    <button class="bouton" onClick={() => agir("retirerMajorationLigne", { key: l.key })}>
                      Prix d’origine
                    </button>
                  )}
                  <button class="bouton" onClick={() => agir("removeLine", { key: l.key })}>
                    Retirer la ligne
                  </button>
                </div>
              )}
              {remise > 0 && (
                <div class="remise">
                  {(recap?.pricing.perLineLabels[l.key] ?? []).join(" + ") || "Remise"} : −{euros(remise)}
                  {etat.lineDiscounts?.[l.key] && (
                    <button class="bouton" style={{ marginLeft: "8px", minHeight: "40px" }} onClick={() => agir("removeLineDiscount", { key: l.key })}>
                      Retirer
                    </button>
                  )}
                </div>
              )}
            </div>
          );
        })}
        {(etat.cartDiscounts ?? []).map((d: any, i: number) => (
          <div class="remise-ticket remise" style={{ display: "flex", justifyContent: "space-between", alignItems: "center", padding: "8px 0" }}>
            <span>
              {d.motif || "Remise"} {recap && recap.pricing.manualByIndex[i] === 0 ? "(sans effet)" : ""}
            </span>
            <button class="bouton" onClick={() => agir(d.palier ? "decocherRemisePalier" : "removeCashierDiscount", { index: i })}>
              Retirer
            </button>
          </div>
        ))}
      </div>
      {recap && cart.length > 0 && (
        <div class="recap" aria-label="Récapitulatif">
          {recap.recap
            .filter((r) => r.genre !== "total" && !detail(r.genre))
            .map((r) => (
              <div>
                <span>{r.libelle}</span>
                <span>{montantRecap(r)}</span>
              </div>
            ))}
          {/* VAT and eco-fee detail: two per row, small, so the lines keep the room. */}
          <div class="recap-detail discret" style={{ gridTemplateRows: `repeat(${Math.ceil(recap.recap.filter((r) => detail(r.genre)).length / 2)}, auto)` }}>
            {recap.recap
              .filter((r) => detail(r.genre))
              .map((r) => (
                <span>
                  <span>{r.libelle}</span>
                  <span>{montantRecap(r)}</span>
                </span>
              ))}
          </div>
          <div class="total">
            <span>Total TTC</span>
            <span data-total>{euros(recap.totals.totalCents)}</span>
          </div>
        </div>
      )}
      <div class="vente-actions">
        <button class="bouton" disabled={cart.length === 0} onClick={() => setDialogue({ genre: "ticket" })}>
          Remise ticket
        </button>
        <button class="bouton" disabled={cart.length === 0} onClick={() => agir("parkCart")}>
          Mettre en attente
        </button>
        <button class="bouton" disabled={totalCents === null} onClick={() => setDialogue({ genre: "diviser" })}>
          Diviser
        </button>
        <button class="bouton principal payer" disabled={totalCents === null} onClick={payer} title="Raccourci : F9">
          Encaisser {totalCents !== null ? euros(totalCents) : ""}
        </button>
      </div>
      {dialogue?.genre === "paiement" && totalCents !== null && (
        <DialoguePaiement totalCents={totalCents} clientRattache={clientRattache} surValider={encaisser} surFermer={() => setDialogue(null)} />
      )}
      {dialogue?.genre === "diviser" && (
        <DialogueDiviser
          lignes={cart}
          clientRattache={clientRattache}
          surFermer={() => setDialogue(null)}
          surEncaisse={(encaissement) => setDialogue({ genre: "encaissee", encaissement })}
        />
      )}
      {dialogue?.genre === "encaissee" && <DialogueVenteEncaissee encaissement={dialogue.encaissement} surNouvelleVente={() => setDialogue(null)} />}
      {dialogue?.genre === "clients" && <DialogueClients surFermer={() => setDialogue(null)} surFiche={(id) => setDialogue({ genre: "fiche", id })} />}
      {dialogue?.genre === "fiche" && <DialogueFicheClient id={dialogue.id} surFermer={() => setDialogue(null)} />}
      {dialogue?.genre === "qte" && (
        <DialogueQuantiteLigne cle={dialogue.ligne.key} label={dialogue.ligne.label} qtyMilli={dialogue.ligne.qtyMilli} surFermer={() => setDialogue(null)} />
      )}
      {dialogue?.genre === "remise" && (
        <DialogueRemiseLigne cle={dialogue.ligne.key} label={dialogue.ligne.label} remises={remises} surFermer={() => setDialogue(null)} />
      )}
      {dialogue?.genre === "ticket" && <DialogueRemiseTicket remises={remises} surFermer={() => setDialogue(null)} />}
      {dialogue?.genre === "attente" && (
        <Dialogue titre="Tickets en attente" surFermer={() => setDialogue(null)}>
          {enAttente.length === 0 && <p>Aucun ticket en attente.</p>}
          {enAttente.map((p) => (
            <div style={{ display: "flex", gap: "8px", alignItems: "center" }}>
              <span style={{ flex: 1 }}>
                {p.label} <small class="discret">({new Date(p.at).toLocaleTimeString("fr-FR", { hour: "2-digit", minute: "2-digit" })})</small>
              </span>
              <button class="bouton principal" onClick={() => agir("recallCart", { id: p.id }).then(() => setDialogue(null))}>
                Reprendre
              </button>
              <button class="bouton" aria-label={`Supprimer ${p.label}`} onClick={() => agir("removeParked", { id: p.id })}>
                Supprimer
              </button>
            </div>
          ))}
        </Dialogue>
      )}
    </section>
  );
}
