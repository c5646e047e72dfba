// Network state of the top bar: "En ligne", "Connexion non vérifiée" or
// "Hors ligne", as the till measures it from its exchanges with the server.
import { useEtat } from "../../api";
import { useReseauPlateforme } from "./connexion";

const couleurs: Record<string, string> = {
  en_ligne: "#1e8e3e",
  non_verifie: "#b06000",
  hors_ligne: "#b3261e",
};

export function IndicateurReseau() {
  const etat = useEtat();
  useReseauPlateforme();
  const reseau = etat?.reseau as { etat: string; libelle: string; infobulle: string; court: string } | undefined;
  if (!reseau) return null;
  return (
    <span
      role="status"
      title={reseau.infobulle}
      aria-label={`${reseau.libelle}. ${reseau.infobulle}`}
      style={{ display: "flex", alignItems: "center", gap: "8px", minHeight: "56px", padding: "0 8px" }}
    >
      <span
        aria-hidden="true"
        style={{
          width: "14px",
          height: "14px",
          borderRadius: "50%",
          background: couleurs[reseau.etat] ?? "var(--discret)",
        }}
      />
      <span style={{ display: "grid", lineHeight: 1.15 }}>
        <span style={{ fontWeight: 600 }}>{reseau.libelle}</span>
        <small style={{ color: "var(--discret)" }}>{reseau.court}</small>
      </span>
    </span>
  );
}
