// Second screen facing the buyer: greets while no sale is in progress.
import { useEtat } from "../api";

export function AfficheurClient() {
  const etat = useEtat();
  const commerce = etat?.kivanoCommerceName as string | null;
  return (
    <div class="centre" style={{ flexDirection: "column", gap: "16px", textAlign: "center" }}>
      <div style={{ fontSize: "2.6rem", fontWeight: 600 }}>Bienvenue</div>
      {commerce && <div style={{ fontSize: "1.6rem", color: "var(--discret)" }}>{commerce}</div>}
    </div>
  );
}
