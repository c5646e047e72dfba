// "Caissiers": the till's roster. Old regime: created and edited here. New
// regime: the team is managed on the back-office site; this screen only
// shows it and pulls it again.
import { useState } from "preact/hooks";
import { useEtat } from "../../api";
import { Erreur, Modale, useEnvoi } from "../envoi";
import { PaveCode } from "./PaveCode";
import { useActionSuivie } from "./suivi";
import { aUnCode, type Caissier } from "./caissier";
import "./poste.css";

const libelleRole = (r: unknown) => (r === "manager" ? "Responsable" : "Caissier");

type Ouvert =
  | { genre: "fiche"; caissier: Caissier | null }
  | { genre: "code"; caissier: Caissier }
  | { genre: "supprimer"; caissier: Caissier }
  | null;

function FicheCaissier(p: { caissier: Caissier | null; surFermer: () => void }) {
  const [nom, setNom] = useState(p.caissier?.name ?? "");
  const [role, setRole] = useState(p.caissier?.role === "manager" ? "manager" : "cashier");
  const [actif, setActif] = useState(p.caissier?.active !== false);
  const { erreur, occupe, envoyer } = useEnvoi(p.surFermer);
  const titre = p.caissier ? `Modifier ${p.caissier.name}` : "Nouveau caissier";
  return (
    <Modale titre={titre}>
      <form
        style={{ display: "grid", gap: "14px" }}
        onSubmit={(e) => {
          e.preventDefault();
          const fiche: Record<string, unknown> = { name: nom, role, active: actif };
          if (p.caissier) fiche.id = p.caissier.id;
          void envoyer("saveCashier", { cashier: fiche });
        }}
      >
        <label class="champ">
          Nom
          <input type="text" value={nom} autoComplete="off" onInput={(e) => setNom((e.target as HTMLInputElement).value)} />
        </label>
        <div class="champ">
          Rôle
          <div class="choix-segment" role="group" aria-label="Rôle">
            <button type="button" class="bouton" aria-pressed={role === "cashier"} onClick={() => setRole("cashier")}>
              Caissier
            </button>
            <button type="button" class="bouton" aria-pressed={role === "manager"} onClick={() => setRole("manager")}>
              Responsable
            </button>
          </div>
        </div>
        <label style={{ display: "flex", alignItems: "center", gap: "10px", minHeight: "48px" }}>
          <input type="checkbox" checked={actif} style={{ width: "28px", height: "28px" }} onChange={() => setActif(!actif)} />
          Actif (peut prendre le poste)
        </label>
        <Erreur texte={erreur} />
        <div class="pied">
          <button type="button" class="bouton" disabled={occupe} onClick={p.surFermer}>
            Annuler
          </button>
          <button type="submit" class="bouton principal" disabled={occupe}>
            Enregistrer
          </button>
        </div>
      </form>
    </Modale>
  );
}

function CodeCaissier(p: { caissier: Caissier; surFermer: () => void }) {
  const { erreur, occupe, envoyer } = useEnvoi(p.surFermer);
  return (
    <Modale titre={`Code de ${p.caissier.name}`}>
      <p>Tapez le nouveau code personnel (4 ou 6 chiffres), puis OK.</p>
      <PaveCode occupe={occupe} message={erreur} surValider={(code) => envoyer("setCashierPin", { cashierId: p.caissier.id, pin: code })} />
      <div class="pied">
        {aUnCode(p.caissier) && (
          <button class="bouton danger" disabled={occupe} onClick={() => envoyer("setCashierPin", { cashierId: p.caissier.id, pin: null })}>
            Retirer le code
          </button>
        )}
        <button class="bouton" disabled={occupe} onClick={p.surFermer}>
          Annuler
        </button>
      </div>
    </Modale>
  );
}

function SuppressionCaissier(p: { caissier: Caissier; surFermer: () => void }) {
  const { erreur, occupe, envoyer } = useEnvoi(p.surFermer);
  return (
    <Modale titre="Supprimer un caissier">
      <p>Supprimer {p.caissier.name} de cette caisse ? Ses tickets passés restent à son nom.</p>
      <Erreur texte={erreur} />
      <div class="pied">
        <button class="bouton" disabled={occupe} onClick={p.surFermer}>
          Annuler
        </button>
        <button class="bouton danger" disabled={occupe} onClick={() => envoyer("deleteCashier", { cashierId: p.caissier.id })}>
          Supprimer
        </button>
      </div>
    </Modale>
  );
}

export function Caissiers() {
  const etat = useEtat();
  const [ouvert, setOuvert] = useState<Ouvert>(null);
  const tirage = useActionSuivie("tirageCaissiers");
  if (!etat) return null;
  const nouveau = etat.regimeDroits === "nouveau";
  const caissiers: Caissier[] = Array.isArray(etat.cashiers) ? etat.cashiers : [];
  const fermer = () => setOuvert(null);

  return (
    <div class="page">
      <h1>Caissiers</h1>
      {nouveau ? (
        <div class="rangee" style={{ justifyContent: "space-between" }}>
          <p style={{ margin: 0, lineHeight: 1.5 }}>
            L’équipe se gère sur le site Kivano : ajoutez, modifiez ou retirez un équipier là-bas, puis actualisez cette
            liste.
          </p>
          <button class="bouton" disabled={tirage.enCours} onClick={() => tirage.lancer("actualiserCaissiers")}>
            {tirage.enCours ? "Actualisation…" : "Actualiser"}
          </button>
        </div>
      ) : (
        <div class="rangee">
          <button class="bouton principal" onClick={() => setOuvert({ genre: "fiche", caissier: null })}>
            Nouveau caissier
          </button>
        </div>
      )}
      {tirage.reussi && (
        <p role="status" style={{ margin: 0 }}>
          Liste de l’équipe à jour.
        </p>
      )}
      <Erreur texte={tirage.erreur} />
      <table class="liste-simple carte" aria-label="Caissiers">
        <thead>
          <tr>
            <th>Nom</th>
            <th>Rôle</th>
            <th>Statut</th>
            <th>Code</th>
            {!nouveau && <th />}
          </tr>
        </thead>
        <tbody>
          {caissiers.map((c) => (
            <tr key={c.id} data-caissier={c.id}>
              <td>{c.name}</td>
              <td>{nouveau && c.patron === true ? "Patron" : libelleRole(c.role)}</td>
              <td>{c.active === false ? "Inactif" : "Actif"}</td>
              <td>{aUnCode(c) ? "Code posé" : "Sans code"}</td>
              {!nouveau && (
                <td>
                  <div class="rangee" style={{ justifyContent: "flex-end" }}>
                    <button class="bouton" onClick={() => setOuvert({ genre: "fiche", caissier: c })}>
                      Modifier
                    </button>
                    <button class="bouton" onClick={() => setOuvert({ genre: "code", caissier: c })}>
                      Code
                    </button>
                    <button class="bouton" onClick={() => setOuvert({ genre: "supprimer", caissier: c })}>
                      Supprimer
                    </button>
                  </div>
                </td>
              )}
            </tr>
          ))}
        </tbody>
      </table>
      {ouvert?.genre === "fiche" && <FicheCaissier caissier={ouvert.caissier} surFermer={fermer} />}
      {ouvert?.genre === "code" && <CodeCaissier caissier={ouvert.caissier} surFermer={fermer} />}
      {ouvert?.genre === "supprimer" && <SuppressionCaissier caissier={ouvert.caissier} surFermer={fermer} />}
    </div>
  );
}
