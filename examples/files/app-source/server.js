// The smallest web app: answers every request with a greeting.
const http = require("http");
const port = process.env.PORT || 5000;
http.createServer((req, res) => res.end(process.env.GREETING || "hello")).listen(port);
