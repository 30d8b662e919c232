// Upgrade scripts, from the first released config onwards. Once shipped, a
// script is never removed or reordered; none is needed yet.
export const UpgradeScripts = []
