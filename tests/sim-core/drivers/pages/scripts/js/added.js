order.push('added.js runs');
