// Orange banner while the till, already paired, holds no server session; its
// "Se reconnecter" form guesses the kind of identifier from what is typed.
import { useEffect, useState } from "preact/hooks";
import { appelerAction, useEtat } from "../../api";
import { useGardePanier } from "../commun/GardePanier";
import { ChampMotDePasse, ChoixBoutique, QuestionConflit, type IssueConnexion } from "./connexion";

const PAUSE = "la caisse encaisse normalement, mais la fidélité, la recherche client et l’archivage en ligne sont en pause.";

export function texteBandeau(motif: string | null | undefined): string {
  if (!motif) return `Session Kivano expirée — ${PAUSE}`;
  const sansPoint = motif.trim().replace(/\.+$/, "");
  return `${sansPoint} — ${PAUSE} Les ventes restent enregistrées sur ce poste et partiront après la reconnexion.`;
}

export function BandeauDeconnecte() {
  const etat = useEtat();
  const [ouvert, setOuvert] = useState(false);
  const [identifiant, setIdentifiant] = useState("");
  const [motDePasse, setMotDePasse] = useState("");
  const [numero, setNumero] = useState<number | null>(null);
  const [erreur, setErreur] = useState<string | null>(null);
  const [derniers, setDerniers] = useState<Record<string, unknown>>({});

  const connecte = !!etat?.kivanoConnected;
  const { garder, dialogue: questionPanier } = useGardePanier();
  useEffect(() => {
    if (connecte) {
      setOuvert(false);
      setMotDePasse("");
      setNumero(null);
    }
  }, [connecte]);
  if (!etat || connecte) return null;

  const issue = etat.connexionKivano as IssueConnexion | null;
  const courante = issue && issue.numero === numero ? issue : null;
  const occupe = courante?.etat === "en_cours";
  const echec = courante?.etat === "echec" ? courante : null;

  async function lancer(action: string, args: Record<string, unknown>) {
    setErreur(null);
    setDerniers(args);
    try {
      const r = await appelerAction<{ numero: number }>(action, args);
      setNumero(r.numero);
    } catch (e) {
      setNumero(null);
      setErreur(e instanceof Error ? e.message : String(e));
    }
  }

  let formulaire = null;
  if (ouvert) {
    if (echec?.kind === "CommerceSelectionRequiredError" && echec.commerces?.length) {
      formulaire = (
        <ChoixBoutique
          boutiques={echec.commerces}
          occupe={occupe}
          onChoisir={(id) => lancer("kivanoConnect", { type: "commerce", identifiant, password: motDePasse, commerce_id: id })}
          onAnnuler={() => setNumero(null)}
        />
      );
    } else if (echec?.kind === "AffiliationConflictError") {
      formulaire = (
        <QuestionConflit
          occupe={occupe}
          onGarder={() => setNumero(null)}
          onChanger={() =>
            garder({ titre: "Changer de boutique", verbe: "changer de boutique" }, () =>
              lancer("kivanoConnect", { ...derniers, type: derniers.type ?? "boutique", remplacer: true }),
            )
          }
        />
      );
    } else {
      const message = erreur ?? echec?.message ?? null;
      formulaire = (
        <form
          style={{ display: "flex", gap: "12px", flexWrap: "wrap", alignItems: "end" }}
          onSubmit={(e) => {
            e.preventDefault();
            void lancer("kivanoReconnecter", { identifiant, password: motDePasse });
          }}
        >
          <label style={{ display: "grid", gap: "4px", flex: "1 1 240px" }}>
            Identifiant (boutique, e-mail ou équipier)
            <input
              value={identifiant}
              autoComplete="username"
              disabled={occupe}
              onInput={(e) => setIdentifiant((e.target as HTMLInputElement).value)}
            />
          </label>
          <ChampMotDePasse valeur={motDePasse} occupe={occupe} surSaisie={setMotDePasse} style={{ display: "grid", gap: "4px", flex: "1 1 200px" }} />
          <button type="submit" class="bouton principal" disabled={occupe || !identifiant.trim() || !motDePasse}>
            {occupe ? "Connexion…" : "Se reconnecter"}
          </button>
          <button type="button" class="bouton" disabled={occupe} onClick={() => setOuvert(false)}>
            Fermer
          </button>
          {message && (
            <p role="alert" style={{ margin: 0, flexBasis: "100%", fontWeight: 600 }}>
              {message}
            </p>
          )}
        </form>
      );
    }
  }

  return (
    <div
      role="status"
      style={{
        background: "#f29900",
        color: "#1d1d1f",
        padding: "12px 16px",
        display: "grid",
        gap: "12px",
        borderBottom: "1px solid #c77c00",
      }}
    >
      <div style={{ display: "flex", gap: "16px", alignItems: "center", flexWrap: "wrap" }}>
        <span style={{ flex: "1 1 400px", lineHeight: 1.4 }}>{texteBandeau(etat.kivanoMotifDeconnexion)}</span>
        {!ouvert && (
          <button class="bouton" onClick={() => setOuvert(true)}>
            Se reconnecter
          </button>
        )}
      </div>
      {formulaire}
      {questionPanier}
    </div>
  );
}
