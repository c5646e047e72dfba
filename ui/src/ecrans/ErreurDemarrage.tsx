// Boot error screen: the fiscal identity of this till could not be
// established, so no sale is possible until it is resolved.
export function ErreurDemarrage({ message }: { message: string }) {
  return (
    <div class="centre">
      <div class="carte" role="alert" style={{ maxWidth: "760px", display: "grid", gap: "16px" }}>
        <h1 style={{ margin: 0, color: "var(--danger)", fontSize: "1.8rem" }}>La caisse ne peut pas ouvrir</h1>
        <p style={{ margin: 0, lineHeight: 1.5 }}>
          L’identité fiscale de ce poste n’a pas pu être établie. Aucune vente n’est possible tant que ce n’est pas résolu — c’est volontaire : encaisser sans identité fiscale produirait des tickets invérifiables.
        </p>
        <pre
          style={{
            margin: 0,
            padding: "12px 16px",
            background: "var(--fond)",
            border: "1px solid var(--bord)",
            borderRadius: "8px",
            whiteSpace: "pre-wrap",
            wordBreak: "break-word",
            fontSize: "1rem",
          }}
        >
          {message}
        </pre>
        <p style={{ margin: 0, lineHeight: 1.5 }}>Communiquez ce message au support. Vos données locales et vos ventes déjà enregistrées ne sont pas affectées.</p>
      </div>
    </div>
  );
}
