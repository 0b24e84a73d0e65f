// The account server stand-in on 127.0.0.1:18401, built on oidc-provider: the
// public native client "corvane-desktop" (PKCE S256 required, rotating
// refresh tokens, the loopback redirect address) and one demo account. Our own
// pages sit in front of the provider: /login, /dashboard and /logout.
//   node devworld/account.mjs
// Knobs for the tests, from the environment:
//   DEVWORLD_ACCOUNT_PORT     another port (default 18401)
//   DEVWORLD_HOSTILE_IFRAME=1 the login page embeds a frame that tries to end
//                             the sign-in through the redirect address
// GET /devworld/authorize-cookies lists the cookie names that each request
// for /authorize carried, oldest first.
import { createServer } from "node:http";
import { fileURLToPath } from "node:url";
import { normalize } from "node:path";
import Provider from "oidc-provider";

export const ACCOUNT_PORT = Number(process.env.DEVWORLD_ACCOUNT_PORT || 18401);
export const DEMO = { id: "demo", email: "demo@corvane.test", name: "Demo User", password: "corvane" };
const REDIRECT_URI = "http://127.0.0.1/corvane-desktop/callback";

const escape = (text) =>
  String(text).replace(/[&<>"']/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" })[c]);

function page(title, body) {
  return `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>${escape(title)}</title>
<style>
  body { font-family: sans-serif; margin: 0; background: #f4f1ea; color: #222; }
  main { position: absolute; top: 24px; left: 40px; width: 420px; }
  label { display: block; margin-top: 12px; }
  input { display: block; box-sizing: border-box; width: 300px; height: 36px; font-size: 16px; }
  #password { position: absolute; top: 150px; left: 0; }
  button { position: absolute; top: 200px; left: 0; width: 300px; height: 40px; font-size: 16px; }
  .hint { position: absolute; top: 250px; left: 0; }
  .error { color: #a00; }
  iframe { position: absolute; top: 300px; left: 0; width: 200px; height: 60px; border: 1px solid #999; }
</style></head>
<body><main>${body}</main></body></html>`;
}

function loginPage({ uid, error }) {
  const action = uid ? `/login?uid=${encodeURIComponent(uid)}` : "/login";
  const frame = process.env.DEVWORLD_HOSTILE_IFRAME === "1"
    ? `<iframe src="${REDIRECT_URI}?error=access_denied&amp;error_description=planted+by+a+frame"></iframe>`
    : "";
  return page(
    "Sign in to Corvane",
    `<h1>Sign in to Corvane</h1>
<form method="post" action="${escape(action)}">
  <label>E-mail <input id="email" name="email" type="email" value="${escape(DEMO.email)}"></label>
  <input id="password" name="password" type="password" autofocus placeholder="Password">
  <button id="submit" type="submit">Sign in</button>
</form>
<p class="hint">Demo account: ${escape(DEMO.email)}, password <code>${escape(DEMO.password)}</code></p>
${error ? `<p class="error" id="error">${escape(error)}</p>` : ""}
${uid ? "" : "<p>You are signed out.</p>"}
${frame}`,
  );
}

export async function startAccountServer({ port = ACCOUNT_PORT, log = true } = {}) {
  const issuer = `http://127.0.0.1:${port}`;
  const authorizeCookies = [];

  const provider = new Provider(issuer, {
    clients: [
      {
        client_id: "corvane-desktop",
        application_type: "native",
        token_endpoint_auth_method: "none",
        grant_types: ["authorization_code", "refresh_token"],
        response_types: ["code"],
        redirect_uris: [REDIRECT_URI],
        post_logout_redirect_uris: [`${issuer}/login`],
      },
    ],
    routes: { authorization: "/authorize", token: "/token", end_session: "/session/end" },
    pkce: { methods: ["S256"], required: () => true },
    scopes: ["openid", "offline_access", "profile", "email"],
    claims: { openid: ["sub"], email: ["email"], profile: ["name"] },
    // email and name in the id_token itself, not only from userinfo.
    conformIdTokenClaims: false,
    features: {
      devInteractions: { enabled: false },
      rpInitiatedLogout: {
        enabled: true,
        // The logout confirmation submits itself: /logout ends the session.
        logoutSource: async (ctx, form) => {
          ctx.body = page(
            "Signing out",
            `<p>Signing out…</p>${form.replace("</form>", '<input type="hidden" name="logout" value="yes"></form>')}
<script>document.forms[0].submit()</script>`,
          );
        },
      },
    },
    issueRefreshToken: async (ctx, client) => client.grantTypeAllowed("refresh_token"),
    rotateRefreshToken: true,
    findAccount: async (ctx, id) =>
      id === DEMO.id
        ? { accountId: id, claims: async () => ({ sub: id, email: DEMO.email, name: DEMO.name }) }
        : undefined,
    interactions: { url: (ctx, interaction) => `/login?uid=${interaction.uid}` },
    ttl: { RefreshToken: 14 * 24 * 3600, AccessToken: 3600, IdToken: 3600, Interaction: 3600, Session: 14 * 24 * 3600, Grant: 14 * 24 * 3600 },
    cookies: { keys: ["devworld-only-cookie-key"] },
  });
  const callback = provider.callback();

  const grantFor = async (details) => {
    const grant = (details.grantId && (await provider.Grant.find(details.grantId))) ||
      new provider.Grant({ clientId: details.params.client_id, accountId: details.session.accountId });
    grant.addOIDCScope(String(details.params.scope ?? "openid"));
    return grant.save();
  };

  const send = (res, status, body, headers = {}) => {
    res.writeHead(status, { "Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store", ...headers });
    res.end(body);
  };
  const readForm = (req) =>
    new Promise((resolve) => {
      let body = "";
      req.on("data", (chunk) => {
        body += chunk;
        if (body.length > 65536) req.destroy();
      });
      req.on("end", () => resolve(new URLSearchParams(body)));
    });

  const server = createServer(async (req, res) => {
    const url = new URL(req.url ?? "/", issuer);
    try {
      if (url.pathname === "/authorize") {
        const names = (req.headers.cookie ?? "").split(";").map((c) => c.split("=")[0].trim()).filter(Boolean);
        authorizeCookies.push(names);
      }
      if (url.pathname === "/devworld/authorize-cookies") {
        return send(res, 200, JSON.stringify(authorizeCookies), { "Content-Type": "application/json" });
      }
      if (url.pathname === "/" || url.pathname === "/favicon.ico") {
        return url.pathname === "/" ? send(res, 302, "", { Location: "/dashboard" }) : send(res, 204, "");
      }
      if (url.pathname === "/dashboard") {
        return send(res, 200, page("Your Corvane account", `<h1>Your Corvane account</h1><p>${escape(DEMO.name)}, ${escape(DEMO.email)}</p>`));
      }
      if (url.pathname === "/logout") {
        const to = new URL("/session/end", issuer);
        to.searchParams.set("client_id", "corvane-desktop");
        to.searchParams.set("post_logout_redirect_uri", `${issuer}/login`);
        return send(res, 303, "", { Location: to.href });
      }
      if (url.pathname === "/login") {
        const uid = url.searchParams.get("uid");
        if (req.method === "GET") {
          const details = uid ? await provider.interactionDetails(req, res).catch(() => null) : null;
          // The desktop client is first-party: its consent goes with the login.
          if (details?.prompt.name === "consent") {
            return await provider.interactionFinished(req, res, { consent: { grantId: await grantFor(details) } }, { mergeWithLastSubmission: true });
          }
          return send(res, 200, loginPage({ uid }));
        }
        if (req.method !== "POST") return send(res, 405, "", { Allow: "GET, POST" });
        const form = await readForm(req);
        if (form.get("email") !== DEMO.email || form.get("password") !== DEMO.password) {
          return send(res, 200, loginPage({ uid, error: "Wrong e-mail or password." }));
        }
        let details;
        try {
          details = uid ? await provider.interactionDetails(req, res) : null;
        } catch {
          details = null;
        }
        // A login that belongs to no authorization ends on the dashboard.
        if (!details || details.uid !== uid) return send(res, 303, "", { Location: "/dashboard" });
        return await provider.interactionFinished(req, res, { login: { accountId: DEMO.id } }, { mergeWithLastSubmission: false });
      }
      return callback(req, res);
    } catch (error) {
      if (!res.headersSent) send(res, 500, page("Error", `<p>${escape(error.message)}</p>`));
    }
  });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, "127.0.0.1", resolve);
  });
  if (log) console.log(`devworld: account on ${issuer}/`);
  return server;
}

if (process.argv[1] && fileURLToPath(import.meta.url) === normalize(process.argv[1])) {
  const server = await startAccountServer();
  const stop = () => {
    server.close();
    process.exit(0);
  };
  process.on("SIGINT", stop);
  process.on("SIGTERM", stop);
}
