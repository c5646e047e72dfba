// "Réglages": the till's settings screens, one entry each.
import "../poste/poste.css";

export const sectionsReglages = [{ chemin: "/reglages/ticket-imprimante", titre: "Ticket & imprimante", resume: "Imprimante de tickets, largeur du papier, tiroir, en-tête et pied du ticket." }];

export function Reglages() {
  return (
    <div class="page">
      <h1>Réglages</h1>
      <nav aria-label="Réglages" style={{ display: "grid", gap: "12px" }}>
        {sectionsReglages.map((s) => (
          <a key={s.chemin} class="carte" href={`#${s.chemin}`} style={{ display: "grid", gap: "4px", textDecoration: "none", color: "var(--texte)", padding: "16px" }}>
            <strong>{s.titre}</strong>
            <span class="discret">{s.resume}</span>
          </a>
        ))}
      </nav>
    </div>
  );
}
