// Kitchen display: lists the orders sent by the till; none yet.
export function EcranCuisine() {
  return (
    <div class="centre" style={{ flexDirection: "column", gap: "12px" }}>
      <div style={{ fontSize: "2rem", fontWeight: 600 }}>Cuisine</div>
      <div style={{ fontSize: "1.3rem", color: "var(--discret)" }}>Aucune commande en cours.</div>
    </div>
  );
}
