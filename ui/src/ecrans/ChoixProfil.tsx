// First start: "Quel est votre commerce ?" — the nine business profiles.
// The choice stores the profile, seeds its catalogue when the shop has none
// and sets the eat-in default.
import { useEffect, useState } from "preact/hooks";
import { appelerAction } from "../api";
import { afficherErreur } from "../erreurs";

export interface ProfilCommerce {
  cle: string;
  libelle: string;
  emoji: string;
  accroche: string;
  modules: {
    onSitePickup: boolean;
    weighing: boolean;
    ageCheck: boolean;
    ecoFee: boolean;
    services: boolean;
    stampsSuggested: boolean;
  };
  onSite: boolean;
}

let profilsCharges: Promise<ProfilCommerce[]> | null = null;

export function chargerProfils(): Promise<ProfilCommerce[]> {
  if (!profilsCharges) {
    profilsCharges = appelerAction<ProfilCommerce[]>("profilsCommerce").catch((e) => {
      profilsCharges = null;
      throw e;
    });
  }
  return profilsCharges;
}

export function useProfils(): ProfilCommerce[] | null {
  const [profils, setProfils] = useState<ProfilCommerce[] | null>(null);
  useEffect(() => {
    let actif = true;
    chargerProfils()
      .then((p) => actif && setProfils(p))
      .catch(() => actif && setProfils(null));
    return () => {
      actif = false;
    };
  }, []);
  return profils;
}

// Unknown keys read as the generic profile.
export function profilDe(profils: ProfilCommerce[] | null, cle: string | null | undefined) {
  if (!profils || !cle) return null;
  return profils.find((p) => p.cle === cle) ?? profils.find((p) => p.cle === "generic") ?? null;
}

export function ChoixProfil() {
  const profils = useProfils();
  const [enCours, setEnCours] = useState<string | null>(null);

  async function choisir(cle: string) {
    setEnCours(cle);
    try {
      await appelerAction("setProfile", { profileKey: cle });
    } catch (e) {
      afficherErreur(e);
    } finally {
      setEnCours(null);
    }
  }

  return (
    <div style={{ minHeight: "100vh", padding: "24px", display: "grid", gridTemplateColumns: "minmax(0, 1fr)", alignContent: "start", gap: "20px" }}>
      <header style={{ textAlign: "center" }}>
        <h1 style={{ margin: "0 0 8px", fontSize: "2rem" }}>Quel est votre commerce ?</h1>
        <p style={{ margin: 0, color: "var(--discret)" }}>
          La caisse se prépare pour votre métier et vous propose quelques articles pour commencer.
        </p>
      </header>
      {!profils ? (
        <div class="chargement" style={{ textAlign: "center" }}>
          Chargement des commerces…
        </div>
      ) : (
        <div
          style={{
            display: "grid",
            gridTemplateColumns: "repeat(auto-fill, minmax(240px, 1fr))",
            gap: "16px",
            maxWidth: "1100px",
            width: "100%",
            margin: "0 auto",
          }}
        >
          {profils.map((p) => (
            <button
              key={p.cle}
              class="bouton carte"
              data-profil={p.cle}
              disabled={enCours !== null}
              onClick={() => choisir(p.cle)}
              style={{ display: "grid", gap: "6px", justifyItems: "start", textAlign: "left", minHeight: "140px" }}
            >
              <span style={{ fontSize: "2.6rem", lineHeight: 1 }} aria-hidden="true">
                {p.emoji}
              </span>
              <strong style={{ fontSize: "1.15rem" }}>{p.libelle}</strong>
              <span style={{ color: "var(--discret)" }}>{enCours === p.cle ? "Préparation de la caisse…" : p.accroche}</span>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
