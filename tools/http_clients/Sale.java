// Posts one sale to korvena with one of Java's HTTP client stacks:
// java Sale.java CLIENT URL BODY_FILE REQUEST_ID
import java.io.ByteArrayOutputStream;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.HttpURLConnection;
import java.net.URI;
import java.net.http.HttpClient;
import java.net.http.HttpRequest;
import java.net.http.HttpResponse;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;

public class Sale {
    record Reply(int status, byte[] content) {}

    // The client as it comes: HTTP/2 asked for by an h2c upgrade, which a server of HTTP/1.1 ignores.
    static Reply withHttpClient(String url, byte[] body, String requestId, boolean expectContinue) throws Exception {
        HttpClient client = HttpClient.newBuilder().connectTimeout(Duration.ofSeconds(60)).build();
        HttpRequest request = HttpRequest.newBuilder(URI.create(url))
                                  .timeout(Duration.ofSeconds(60))
                                  .expectContinue(expectContinue)
                                  .header("Content-Type", "application/json")
                                  .header("Accept-Language", "en-US")
                                  .header("RequestId", requestId)
                                  .POST(HttpRequest.BodyPublishers.ofByteArray(body))
                                  .build();
        HttpResponse<byte[]> reply = client.send(request, HttpResponse.BodyHandlers.ofByteArray());
        return new Reply(reply.statusCode(), reply.body());
    }

    static Reply withHttpUrlConnection(String url, byte[] body, String requestId) throws Exception {
        HttpURLConnection connection = (HttpURLConnection) URI.create(url).toURL().openConnection();
        connection.setConnectTimeout(60000);
        connection.setReadTimeout(60000);
        connection.setRequestMethod("POST");
        connection.setDoOutput(true);
        connection.setRequestProperty("Content-Type", "application/json");
        connection.setRequestProperty("Accept-Language", "en-US");
        connection.setRequestProperty("RequestId", requestId);
        try (OutputStream out = connection.getOutputStream()) {
            out.write(body);
        }
        int status = connection.getResponseCode();
        InputStream in = status < 400 ? connection.getInputStream() : connection.getErrorStream();
        ByteArrayOutputStream content = new ByteArrayOutputStream();
        if (in != null) {
            try (in) {
                in.transferTo(content);
            }
        }
        return new Reply(status, content.toByteArray());
    }

    public static void main(String[] args) throws Exception {
        String client = args[0];
        String url = args[1];
        byte[] body = Files.readAllBytes(Path.of(args[2]));
        String requestId = args[3];
        Reply reply = switch (client) {
            case "HttpClient" -> withHttpClient(url, body, requestId, false);
            case "HttpClient-expect" -> withHttpClient(url, body, requestId, true);
            case "HttpURLConnection" -> withHttpUrlConnection(url, body, requestId);
            default -> throw new IllegalArgumentException("no client " + client);
        };
        System.out.write(reply.content());
        System.out.flush();
        if (reply.status() != 200) {
            System.err.println("HTTP status " + reply.status());
            System.exit(1);
        }
    }
}
