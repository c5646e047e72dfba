// "Archives fiscales": an archive of any period, kept by the till's archive
// store and journalled; a copy saved where the operator chooses; any archive
// file checked on its own.
import { useEffect, useState } from "preact/hooks";
import { appelerAction } from "../api";
import { ChampDate } from "./commun/ChampDate";

interface Resume {
  zipSha256: string;
  archiveSeq: number;
  nomFichier: string;
  periodStartUtc: string;
  periodEndUtc: string;
  createdAtUtc: string;
  etat: string;
  sizeBytes: number;
  blocage?: { raison: string };
  tentatives?: number;
}

const libellesEtats: Record<string, string> = {
  PRODUITE: "Produite",
  REMISE: "Copie enregistrée",
  A_DEPOSER: "À déposer au serveur",
  DEPOSEE: "Déposée, en attente de confirmation",
  CONFIRMEE: "Confirmée par le serveur",
};

const aujourdhui = () => new Date().toISOString().slice(0, 10);
const debutDuMois = () => aujourdhui().slice(0, 8) + "01";

export function ArchivesFiscales() {
  const [du, setDu] = useState(debutDuMois());
  const [au, setAu] = useState(aujourdhui());
  const [archives, setArchives] = useState<Resume[]>([]);
  const [message, setMessage] = useState<string | null>(null);
  const [avertissement, setAvertissement] = useState<string | null>(null);
  const [chemins, setChemins] = useState<Record<string, string>>({});
  const [aVerifier, setAVerifier] = useState("");
  const [occupe, setOccupe] = useState(false);

  async function relire() {
    try {
      const r = await appelerAction<{ archives: Resume[] }>("listerArchivesFiscales", {});
      setArchives(r.archives);
    } catch (e) {
      setMessage(e instanceof Error ? e.message : String(e));
    }
  }
  useEffect(() => {
    void relire();
  }, []);
  useEffect(() => {
    if (!du || !au) return setAvertissement(null);
    appelerAction<{ avertissement: string | null }>("estimerArchiveFiscale", { du, au })
      .then((r) => setAvertissement(r.avertissement))
      .catch(() => setAvertissement(null));
  }, [du, au]);

  async function faire(nom: string, args: Record<string, unknown>) {
    setOccupe(true);
    setMessage(null);
    try {
      const r = await appelerAction<{ message: string }>(nom, args);
      setMessage(r.message);
      await relire();
    } catch (e) {
      setMessage(e instanceof Error ? e.message : String(e));
    } finally {
      setOccupe(false);
    }
  }

  return (
    <section class="carte" style={{ display: "grid", gap: "8px" }} aria-label="Archives fiscales">
      <h3 style={{ margin: 0 }}>Archives fiscales</h3>
      <form
        style={{ display: "flex", gap: "8px", flexWrap: "wrap", alignItems: "end" }}
        onSubmit={(e) => {
          e.preventDefault();
          void faire("produireArchiveFiscale", { du, au });
        }}
      >
        <ChampDate libelle="Du" valeur={du} surSaisie={setDu} />
        <ChampDate libelle="Au" valeur={au} surSaisie={setAu} />
        <button class="bouton principal" type="submit" disabled={occupe || !du || !au}>
          {occupe ? "Génération…" : "Générer l’archive"}
        </button>
      </form>
      {avertissement && <div role="note">{avertissement}</div>}
      {message && <div role="status">{message}</div>}
      <table style={{ width: "100%" }}>
        <thead>
          <tr>
            <th>N°</th>
            <th>Période</th>
            <th>État</th>
            <th>Copie (chemin complet du fichier)</th>
          </tr>
        </thead>
        <tbody>
          {archives.map((a) => (
            <tr key={a.zipSha256}>
              <td>{a.archiveSeq}</td>
              <td>
                {a.periodStartUtc.slice(0, 10)} → {a.periodEndUtc.slice(0, 10)}
              </td>
              <td>
                {libellesEtats[a.etat] ?? a.etat}
                {a.blocage && (
                  <div role="alert" style={{ color: "var(--danger)" }}>
                    Dépôt arrêté : {a.blocage.raison}
                  </div>
                )}
                {(a.etat === "PRODUITE" || a.etat === "REMISE" || a.blocage) && (
                  <button
                    class="bouton"
                    disabled={occupe}
                    onClick={() =>
                      void faire(a.blocage ? "relancerDepotArchive" : "deposerArchiveFiscale", {
                        zipSha256: a.zipSha256,
                      })
                    }
                  >
                    {a.blocage ? "Relancer le dépôt" : "Déposer au serveur"}
                  </button>
                )}
              </td>
              <td style={{ display: "flex", gap: "4px" }}>
                <input
                  aria-label={`Chemin de la copie de l’archive n° ${a.archiveSeq}`}
                  placeholder={`/media/cle/${a.nomFichier}`}
                  value={chemins[a.zipSha256] ?? ""}
                  onInput={(e) => setChemins({ ...chemins, [a.zipSha256]: (e.target as HTMLInputElement).value })}
                  style={{ flex: 1 }}
                />
                <button
                  class="bouton"
                  disabled={occupe}
                  onClick={() =>
                    void faire("enregistrerCopieArchive", { zipSha256: a.zipSha256, chemin: chemins[a.zipSha256] ?? "" })
                  }
                >
                  Enregistrer
                </button>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      <form
        style={{ display: "flex", gap: "8px" }}
        onSubmit={(e) => {
          e.preventDefault();
          void faire("verifierFichierArchive", { chemin: aVerifier });
        }}
      >
        <input
          aria-label="Fichier d’archive à vérifier"
          placeholder="Chemin d’un fichier d’archive .zip"
          value={aVerifier}
          onInput={(e) => setAVerifier((e.target as HTMLInputElement).value)}
          style={{ flex: 1 }}
        />
        <button class="bouton" type="submit" disabled={occupe || !aVerifier}>
          Vérifier un fichier
        </button>
      </form>
    </section>
  );
}
