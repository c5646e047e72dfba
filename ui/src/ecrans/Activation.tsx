// "Activer la caisse": pairs this till with its shop on the Kivano server.
import { useState } from "preact/hooks";
import { ChampMotDePasse, ChoixBoutique, QuestionConflit, useConnexion } from "./reseau/connexion";
import { declarerEcranPorte } from "./Porte";

type Facon = "commerce" | "boutique" | "equipier";

const facons: { cle: Facon; onglet: string; champ: string; recommande?: boolean; saisie: string }[] = [
  { cle: "commerce", onglet: "Compte du patron", champ: "E-mail du compte Kivano", saisie: "email" },
  {
    cle: "boutique",
    onglet: "Identifiant boutique",
    champ: "Identifiant de la boutique (ex. ESMOKE-4F2A)",
    recommande: true,
    saisie: "text",
  },
  { cle: "equipier", onglet: "Équipier", champ: "Identifiant équipier", saisie: "text" },
];

export function Activation() {
  const [facon, setFacon] = useState<Facon>("commerce");
  const [identifiant, setIdentifiant] = useState("");
  const [motDePasse, setMotDePasse] = useState("");
  const [questionFermee, setQuestionFermee] = useState(false);
  const connexion = useConnexion();
  const occupe = connexion.enCours;
  const echec = connexion.echec;
  const choixBoutique = echec?.kind === "CommerceSelectionRequiredError" && (echec.commerces?.length ?? 0) > 0;
  const conflit = echec?.kind === "AffiliationConflictError" && !questionFermee;
  const message = connexion.erreurDirecte ?? (echec && !choixBoutique && !conflit ? echec.message : null);
  const choisie = facons.find((f) => f.cle === facon)!;

  function activer(extra: Record<string, unknown> = {}) {
    setQuestionFermee(false);
    void connexion.lancer({ type: facon, identifiant, password: motDePasse, ...extra });
  }

  let contenu;
  if (choixBoutique) {
    contenu = (
      <ChoixBoutique
        boutiques={echec!.commerces!}
        occupe={occupe}
        onChoisir={(id) => activer({ commerce_id: id })}
        onAnnuler={connexion.oublier}
      />
    );
  } else if (conflit) {
    contenu = (
      <QuestionConflit
        occupe={occupe}
        onGarder={() => {
          setQuestionFermee(true);
          connexion.oublier();
        }}
        onChanger={() => activer({ remplacer: true })}
      />
    );
  } else {
    contenu = (
      <form
        style={{ display: "grid", gap: "16px" }}
        onSubmit={(e) => {
          e.preventDefault();
          activer();
        }}
      >
        <div role="tablist" style={{ display: "grid", gridTemplateColumns: "repeat(3, 1fr)", gap: "8px" }}>
          {facons.map((f) => (
            <button
              type="button"
              role="tab"
              key={f.cle}
              aria-selected={facon === f.cle}
              class={facon === f.cle ? "bouton principal" : "bouton"}
              disabled={occupe}
              onClick={() => {
                setFacon(f.cle);
                connexion.oublier();
              }}
              style={{ display: "grid", alignContent: "center", padding: "8px" }}
            >
              {f.onglet}
              {f.recommande && <small style={{ opacity: 0.85 }}>recommandé</small>}
            </button>
          ))}
        </div>
        <label style={{ display: "grid", gap: "6px" }}>
          {choisie.champ}
          <input
            type={choisie.saisie}
            value={identifiant}
            autoComplete="username"
            autoCapitalize={facon === "boutique" ? "characters" : "off"}
            disabled={occupe}
            onInput={(e) => setIdentifiant((e.target as HTMLInputElement).value)}
          />
        </label>
        <ChampMotDePasse valeur={motDePasse} occupe={occupe} surSaisie={setMotDePasse} style={{ display: "grid", gap: "6px" }} />
        {message && (
          <p role="alert" style={{ margin: 0, color: "var(--danger)", lineHeight: 1.4 }}>
            {message}
          </p>
        )}
        <button
          type="submit"
          class="bouton principal"
          disabled={occupe || !identifiant.trim() || !motDePasse}
          style={{ minHeight: "64px", fontSize: "1.15rem" }}
        >
          {occupe ? "Connexion…" : "Activer la caisse"}
        </button>
      </form>
    );
  }

  return (
    <div class="centre">
      <div class="carte" style={{ width: "min(640px, 100%)", display: "grid", gap: "20px" }}>
        <div style={{ display: "grid", gap: "8px" }}>
          <h1 style={{ margin: 0, fontSize: "1.8rem" }}>Activer la caisse</h1>
          <p style={{ margin: 0, color: "var(--discret)", lineHeight: 1.5 }}>
            Reliez ce poste à votre boutique Kivano. Ensuite, la caisse encaisse même sans Internet.
          </p>
        </div>
        {contenu}
      </div>
    </div>
  );
}

declarerEcranPorte("activation", Activation);
