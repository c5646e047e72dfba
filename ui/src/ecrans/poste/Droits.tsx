// "Qui voit quoi". New regime: the rights of the person on shift, by theme.
// Old regime: which screens and blocks each profile of the shop closes.
import { useEffect, useState } from "preact/hooks";
import { appelerAction, useEtat } from "../../api";
import { message } from "../envoi";
import { ecransDeLaCaisse } from "../Coquille";
import { useActionSuivie } from "./suivi";
import "./poste.css";


interface DroitAffiche {
  libelle: string;
  accorde: boolean;
}
interface ThemeAffiche {
  titre: string;
  droits: DroitAffiche[];
}

// The till's answer, read leniently: a list of themes, or a map theme → rights.
function lireThemes(r: any): ThemeAffiche[] {
  const brut = r?.themes ?? r?.parTheme ?? [];
  const liste: any[] = Array.isArray(brut)
    ? brut
    : Object.entries(brut).map(([cle, v]: [string, any]) => (Array.isArray(v) ? { cle, droits: v } : { cle, ...v }));
  return liste.map((t) => ({
    titre: String(t.titre ?? t.libelle ?? t.theme ?? t.cle ?? ""),
    droits: (Array.isArray(t.droits) ? t.droits : []).map((d: any) =>
      typeof d === "string"
        ? { libelle: d, accorde: true }
        : { libelle: String(d.libelle ?? d.cle ?? ""), accorde: d.accorde !== false && d.tenu !== false && d.actif !== false },
    ),
  }));
}

function DroitsDuPoste() {
  const etat = useEtat();
  const [reponse, setReponse] = useState<any>(undefined);
  const [erreur, setErreur] = useState<string | null>(null);
  useEffect(() => {
    appelerAction("droitsDuPoste").then(setReponse, (e) => setErreur(message(e)));
  }, [etat?.versionOperateur]);

  if (erreur)
    return (
      <p role="alert" style={{ color: "var(--danger)" }}>
        {erreur}
      </p>
    );
  if (reponse === undefined) return <p class="discret">Chargement…</p>;
  const nom = reponse?.nom ?? reponse?.name ?? etat?.operator?.name;
  if (!reponse || !etat?.operator) return <p>Personne n’a pris le poste.</p>;
  const themes = lireThemes(reponse);
  return (
    <>
      <p style={{ margin: 0 }}>Les droits de {nom} sur cette caisse.</p>
      {reponse.patron === true && <p class="discret" style={{ margin: 0 }}>Patron : tous les droits.</p>}
      <div style={{ display: "grid", gridTemplateColumns: "repeat(auto-fill, minmax(300px, 1fr))", gap: "16px" }}>
        {themes.map((t) => (
          <section class="carte" key={t.titre} aria-label={t.titre}>
            <h2 style={{ marginTop: 0, fontSize: "1.15rem" }}>{t.titre}</h2>
            <ul style={{ margin: 0, paddingLeft: "20px", display: "grid", gap: "6px" }}>
              {t.droits.map((d) => (
                <li key={d.libelle} style={{ color: d.accorde ? "var(--texte)" : "var(--discret)" }}>
                  {d.accorde ? "✓ " : "✗ "}
                  {d.libelle}
                </li>
              ))}
            </ul>
          </section>
        ))}
      </div>
    </>
  );
}

interface Profil {
  id: string;
  nom: string;
  chemins_fermes: string[];
  blocs_fermes: string[];
}

function lireProfils(r: any): Profil[] {
  const liste: any[] = Array.isArray(r) ? r : Array.isArray(r?.profils) ? r.profils : [];
  return liste.map((p) => ({
    id: String(p.profil_id ?? p.id ?? ""),
    nom: String(p.nom ?? p.libelle ?? p.name ?? p.profil_id ?? p.id ?? ""),
    chemins_fermes: Array.isArray(p.chemins_fermes) ? p.chemins_fermes.map(String) : [],
    blocs_fermes: Array.isArray(p.blocs_fermes) ? p.blocs_fermes.map(String) : [],
  }));
}

function ProfilsDroits() {
  const lecture = useActionSuivie("profilsDroits");
  const reglage = useActionSuivie("reglageProfilDroits");
  const [choisi, setChoisi] = useState<string | null>(null);
  const [chemins, setChemins] = useState<string[]>([]);
  const [blocs, setBlocs] = useState("");

  useEffect(() => {
    void lecture.lancer("lireProfilsDroits");
  }, []);

  // The list kept in the till state, also while a new reading runs.
  const profils = Array.isArray(lecture.dernier?.profils) ? lireProfils(lecture.dernier!.profils) : null;

  function choisir(p: Profil) {
    setChoisi(p.id);
    setChemins(p.chemins_fermes);
    setBlocs(p.blocs_fermes.join(", "));
  }

  function enregistrer() {
    if (!choisi) return;
    void reglage.lancer("enregistrerProfilDroits", {
      profil_id: choisi,
      chemins_fermes: chemins,
      blocs_fermes: blocs
        .split(",")
        .map((b) => b.trim())
        .filter(Boolean),
    });
  }

  if (!profils)
    return lecture.erreur ? (
      <p role="alert" style={{ color: "var(--danger)" }}>
        {lecture.erreur}
      </p>
    ) : (
      <p class="discret">Chargement des profils…</p>
    );
  const profil = profils.find((p) => p.id === choisi);
  return (
    <>
      <p style={{ margin: 0 }}>Choisissez un profil, puis cochez les écrans qu’il ne doit pas voir.</p>
      <div class="choix-segment" role="group" aria-label="Profils">
        {profils.map((p) => (
          <button key={p.id} class="bouton" aria-pressed={p.id === choisi} onClick={() => choisir(p)}>
            {p.nom}
          </button>
        ))}
      </div>
      {profil && (
        <section class="carte" style={{ display: "grid", gap: "12px" }}>
          <h2 style={{ margin: 0, fontSize: "1.2rem" }}>Écrans fermés pour {profil.nom}</h2>
          <div style={{ display: "grid", gridTemplateColumns: "repeat(auto-fill, minmax(240px, 1fr))", gap: "4px 16px" }}>
            {ecransDeLaCaisse().map((e) => (
              <label key={e.chemin} style={{ display: "flex", alignItems: "center", gap: "10px", minHeight: "44px" }}>
                <input
                  type="checkbox"
                  style={{ width: "24px", height: "24px", minHeight: 0, flex: "none" }}
                  checked={chemins.includes(e.chemin)}
                  onChange={() =>
                    setChemins((c) => (c.includes(e.chemin) ? c.filter((x) => x !== e.chemin) : [...c, e.chemin]))
                  }
                />
                {e.libelle}
              </label>
            ))}
          </div>
          <label class="champ">
            Blocs fermés (séparés par des virgules, par exemple « fournisseurs »)
            <input type="text" value={blocs} onInput={(e) => setBlocs((e.target as HTMLInputElement).value)} />
          </label>
          <div class="rangee">
            <button class="bouton principal" disabled={reglage.enCours} onClick={enregistrer}>
              {reglage.enCours ? "Enregistrement…" : "Enregistrer"}
            </button>
          </div>
        </section>
      )}
      {reglage.reussi && reglage.suivi?.message && (
        <p role="status" style={{ margin: 0 }}>
          {reglage.suivi.message}
        </p>
      )}
      {reglage.erreur && (
        <p role="alert" style={{ color: "var(--danger)" }}>
          {reglage.erreur}
        </p>
      )}
    </>
  );
}

export function Droits() {
  const etat = useEtat();
  if (!etat) return null;
  return (
    <div class="page">
      <h1>Qui voit quoi</h1>
      {etat.regimeDroits === "nouveau" ? <DroitsDuPoste /> : <ProfilsDroits />}
    </div>
  );
}
