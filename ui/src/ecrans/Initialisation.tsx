export function Initialisation() {
  return (
    <div class="centre">
      <div class="chargement">Initialisation de la caisse…</div>
    </div>
  );
}
