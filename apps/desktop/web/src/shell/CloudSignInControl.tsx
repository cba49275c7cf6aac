// The title bar's Sign in, shown while no one is signed in to the cloud: the
// cloud errors' advice ("Use the cloud Sign in control in the title bar")
// points here. It opens the cloud account with the sign-in started.
import { LogIn } from "lucide-react";
import { startCloudSignIn } from "../screens/accounts/SharingScreen";
import { isSignedOut, useCloudAccount } from "../state/accounts";
import { t } from "../texts";

export function CloudSignInControl() {
  const account = useCloudAccount();
  if (!isSignedOut(account)) return null;
  return (
    <button className="titlebar-sign-in" onClick={startCloudSignIn} title={t("accounts.signInTitle")} data-testid="titlebar-sign-in">
      <LogIn size={14} aria-hidden /> {t("accounts.signIn")}
    </button>
  );
}
